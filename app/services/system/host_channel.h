#pragma once
// Named message channels between the program (host) and the app, in one process. Values are
// QVariants (null, bool, integers, reals, text, bytes, lists and maps of these) and are copied
// across: neither side sees later changes of the other's value. A call is delivered on a later
// turn of the event loop and answered with success (a value), an error (code, message,
// details) or "not implemented".
#include <QHash>
#include <QString>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <stdexcept>

namespace tovrin {

inline constexpr const char* kOpenFilesChannel = "tovrin/open_files";
inline constexpr const char* kOcrChannel = "tovrin/ocr";

// The two ends of every channel.
enum class ChannelEnd { host, app };

struct MethodCall {
  QString method;
  QVariant argument;
};

struct MethodResult {
  enum class Kind { success, error, notImplemented };
  Kind kind = Kind::success;
  QVariant value;  // success
  QString code;    // error
  QString message;
  QVariant details;

  static MethodResult success(QVariant value = QVariant()) { return {Kind::success, std::move(value), {}, {}, {}}; }
  static MethodResult error(QString code, QString message, QVariant details = QVariant()) {
    return {Kind::error, {}, std::move(code), std::move(message), std::move(details)};
  }
  static MethodResult notImplemented() { return {Kind::notImplemented, {}, {}, {}, {}}; }
};

// An error reply, as the caller of invokeMethod sees it; what() is the reply's message, a plain
// sentence to show as it is.
class PlatformError : public std::runtime_error {
 public:
  PlatformError(QString code, QString message, QVariant details = QVariant());
  const QString& code() const { return code_; }
  const QString& message() const { return message_; }
  const QVariant& details() const { return details_; }

 private:
  QString code_;
  QString message_;
  QVariant details_;
};

// No handler at the other end, or a "not implemented" reply.
class MissingHandlerError : public std::runtime_error {
 public:
  MissingHandlerError(const QString& channel, const QString& method);
};

using MethodHandler = std::function<QCoro::Task<MethodResult>(MethodCall)>;
// A handler that answers later through reply, exactly once, on the channel's (GUI) thread.
using ReplyingHandler = std::function<void(MethodCall call, std::function<void(MethodResult)> reply)>;

// One named channel. Both deliverables reach the same object through named(); each end
// installs the handler of the calls it receives.
class HostChannel {
 public:
  static HostChannel& named(const QString& name);

  const QString& name() const { return name_; }

  // Installs (or, with an empty handler, removes) the handler of calls sent to end.
  void setHandler(ChannelEnd end, MethodHandler handler);
  void setReplyingHandler(ChannelEnd end, ReplyingHandler handler);
  bool hasHandler(ChannelEnd end) const;

  // Sends a call to the handler at end and completes with its reply. Without a handler the
  // reply is "not implemented"; a handler that throws replies with the error "error".
  QCoro::Task<MethodResult> send(ChannelEnd to, QString method, QVariant argument = QVariant());
  // The caller's form: the success value, or PlatformError / MissingHandlerError.
  QCoro::Task<QVariant> invokeMethod(ChannelEnd to, QString method, QVariant argument = QVariant());
  // Sends without waiting for a reply; the reply is dropped.
  void post(ChannelEnd to, QString method, QVariant argument = QVariant());

 private:
  explicit HostChannel(QString name) : name_(std::move(name)) {}

  QString name_;
  MethodHandler hostHandler_;
  MethodHandler appHandler_;
};

}  // namespace tovrin
