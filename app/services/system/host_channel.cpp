#include "services/system/host_channel.h"

#include <QMutex>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroSignal>
#include "services/system/sleep_for.h"

namespace tovrin {

namespace {

// A copy that shares nothing with the sender's value.
QVariant copied(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::QByteArray: {
      const QByteArray bytes = value.toByteArray();
      return QByteArray(bytes.constData(), bytes.size());
    }
    case QMetaType::QString: {
      const QString text = value.toString();
      return QString(text.constData(), text.size());
    }
    case QMetaType::QVariantList: {
      QVariantList list;
      for (const QVariant& v : value.toList()) list.append(copied(v));
      return list;
    }
    case QMetaType::QStringList: {
      QVariantList list;
      for (const QString& v : value.toStringList()) list.append(copied(v));
      return list;
    }
    case QMetaType::QVariantMap: {
      QVariantMap map;
      const QVariantMap source = value.toMap();
      for (auto it = source.begin(); it != source.end(); ++it) map.insert(it.key(), copied(it.value()));
      return map;
    }
    default:
      return value;
  }
}

// Holds the reply of a replying handler until the waiting call takes it.
class PendingReply : public QObject {
  Q_OBJECT
 public:
  std::optional<MethodResult> result;
  void give(MethodResult r) {
    if (result) return;  // answered once
    result = std::move(r);
    Q_EMIT replied();
  }
 Q_SIGNALS:
  void replied();
};

QString describe(const QString& code, const QString& message) {
  return QStringLiteral("PlatformException(%1, %2)").arg(code, message);
}

}  // namespace

PlatformError::PlatformError(QString code, QString message, QVariant details)
    : std::runtime_error(describe(code, message).toStdString()),
      code_(std::move(code)),
      message_(std::move(message)),
      details_(std::move(details)) {}

MissingHandlerError::MissingHandlerError(const QString& channel, const QString& method)
    : std::runtime_error(
          QStringLiteral("No implementation found for method %1 on channel %2").arg(method, channel).toStdString()) {}

HostChannel& HostChannel::named(const QString& name) {
  // Channels live for the life of the process, and so does their table: never destroyed, so that
  // a call made while the process winds down still finds it.
  static auto* const channels = new QHash<QString, HostChannel*>;
  static QMutex mutex;
  QMutexLocker lock(&mutex);
  HostChannel*& channel = (*channels)[name];
  if (!channel) channel = new HostChannel(name);
  return *channel;
}

void HostChannel::setHandler(ChannelEnd end, MethodHandler handler) {
  (end == ChannelEnd::host ? hostHandler_ : appHandler_) = std::move(handler);
}

void HostChannel::setReplyingHandler(ChannelEnd end, ReplyingHandler handler) {
  if (!handler) {
    setHandler(end, {});
    return;
  }
  setHandler(end, [handler = std::move(handler)](MethodCall call) -> QCoro::Task<MethodResult> {
    auto* pending = new PendingReply;
    QPointer<PendingReply> guard(pending);
    try {
      handler(std::move(call), [guard](MethodResult r) {
        if (guard) guard->give(std::move(r));
      });
    } catch (...) {
      delete pending;
      throw;  // send() turns it into an error reply
    }
    if (!pending->result) co_await qCoro(pending, &PendingReply::replied);
    MethodResult result = std::move(*pending->result);
    pending->deleteLater();
    co_return result;
  });
}

bool HostChannel::hasHandler(ChannelEnd end) const {
  return static_cast<bool>(end == ChannelEnd::host ? hostHandler_ : appHandler_);
}

QCoro::Task<MethodResult> HostChannel::send(ChannelEnd to, QString method, QVariant argument) {
  MethodCall call{std::move(method), copied(argument)};
  // Delivered on a later turn of the event loop, like a message between the two sides.
  co_await sleepFor(std::chrono::milliseconds(0));
  // The handler is looked up at delivery, so one installed meanwhile still receives the call.
  MethodHandler handler = to == ChannelEnd::host ? hostHandler_ : appHandler_;
  if (!handler) co_return MethodResult::notImplemented();
  MethodResult result;
  try {
    result = co_await handler(std::move(call));
  } catch (const std::exception& e) {
    result = MethodResult::error(QStringLiteral("error"), QString::fromUtf8(e.what()));
  }
  result.value = copied(result.value);
  result.details = copied(result.details);
  co_return result;
}

QCoro::Task<QVariant> HostChannel::invokeMethod(ChannelEnd to, QString method, QVariant argument) {
  const MethodResult result = co_await send(to, method, std::move(argument));
  switch (result.kind) {
    case MethodResult::Kind::success:
      co_return result.value;
    case MethodResult::Kind::error:
      throw PlatformError(result.code, result.message, result.details);
    case MethodResult::Kind::notImplemented:
      break;
  }
  throw MissingHandlerError(name_, method);
}

void HostChannel::post(ChannelEnd to, QString method, QVariant argument) {
  // The task runs on by itself; its reply is dropped.
  send(to, std::move(method), std::move(argument));
}

}  // namespace tovrin

#include "host_channel.moc"
