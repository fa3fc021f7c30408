// The app library for Windows ("data\app.dll"): the hosting interface over the same app that
// the Linux program starts. The program runs the message loop; Qt's Windows event dispatcher
// serves its own windows and timers from that loop, so the app never runs one of its own.
#include <windows.h>

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QWindow>

#include <QCoro/QCoroTask>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app_main.h"
#include "method_codec.h"
#include "services/engine/program/pdf_engine.h"
#include "services/system/host_channel.h"
#include "theme/app_assets.h"
#include "theme/shipped_fonts.h"
#include "tovrin_app_interface.h"

namespace codec = tovrin::host::codec;

struct TovrinAppView {
  HWND parent = nullptr;
  QPointer<QMainWindow> window;
  std::map<std::string, TovrinHostChannel> channels;
  void (*frameCallback)(void*) = nullptr;
  void* frameContext = nullptr;
  bool started = false;  // the app's first view is in place
  std::string startFailure;  // why the app gave up its start
};

namespace {

// ---- Values between the codec and the app's channels ----

codec::Value toCodec(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr: return {};
    case QMetaType::Bool: return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: return std::int64_t(value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float: return value.toDouble();
    case QMetaType::QByteArray: {
      const QByteArray bytes = value.toByteArray();
      return codec::Bytes(bytes.begin(), bytes.end());
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      codec::List list;
      for (const QVariant& item : value.toList()) list.push_back(toCodec(item));
      return list;
    }
    case QMetaType::QVariantMap: {
      codec::Map map;
      const QVariantMap source = value.toMap();
      for (auto it = source.begin(); it != source.end(); ++it) map.emplace_back(it.key().toStdString(), toCodec(it.value()));
      return map;
    }
    default: return value.toString().toStdString();
  }
}

QVariant fromCodec(const codec::Value& value) {
  return std::visit(
      [](const auto& v) -> QVariant {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) return QVariant();
        else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double>) return v;
        else if constexpr (std::is_same_v<T, std::int64_t>) return qlonglong(v);
        else if constexpr (std::is_same_v<T, std::string>) return QString::fromStdString(v);
        else if constexpr (std::is_same_v<T, codec::Bytes>)
          return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
        else if constexpr (std::is_same_v<T, codec::List>) {
          QVariantList list;
          for (const codec::Value& item : v) list.append(fromCodec(item));
          return list;
        } else {
          QVariantMap map;
          for (const auto& [key, item] : v) map.insert(fromCodec(key).toString(), fromCodec(item));
          return map;
        }
      },
      value.data);
}

tovrin::MethodResult fromCodec(const codec::Reply& reply) {
  switch (reply.kind) {
    case codec::Reply::Kind::success: return tovrin::MethodResult::success(fromCodec(reply.value));
    case codec::Reply::Kind::error:
      return tovrin::MethodResult::error(QString::fromStdString(reply.code), QString::fromStdString(reply.message),
                                         fromCodec(reply.details));
    case codec::Reply::Kind::notImplemented: break;
  }
  return tovrin::MethodResult::notImplemented();
}

codec::Reply toCodec(const tovrin::MethodResult& result) {
  switch (result.kind) {
    case tovrin::MethodResult::Kind::success: return codec::Reply::success(toCodec(result.value));
    case tovrin::MethodResult::Kind::error: {
      codec::Reply reply = codec::Reply::error(result.code.toStdString(), result.message.toStdString());
      reply.details = toCodec(result.details);
      return reply;
    }
    case tovrin::MethodResult::Kind::notImplemented: break;
  }
  return codec::Reply::notImplemented();
}

// ---- The view ----

// Qt hands palette and font changes only to windows at the top of its own window tree; the app's
// window sits inside the program's, so the changes are passed on to it here. Without them every
// view built before a theme change keeps the colours and type it was built with.
class ChangeRelay : public QObject {
 public:
  explicit ChangeRelay(QWidget* window) : QObject(window), window_(window) { qApp->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (watched == qApp && window_ &&
        (type == QEvent::ApplicationPaletteChange || type == QEvent::ApplicationFontChange ||
         type == QEvent::LanguageChange))
      QCoreApplication::postEvent(window_, new QEvent(type));
    return false;
  }

 private:
  QPointer<QWidget> window_;
};

std::wstring wide(const QString& text) { return text.toStdWString(); }

void frameReady(TovrinAppView* view) {
  if (!view->started || !view->frameCallback) return;
  // After the pending paint: the frame is on screen when the host shows the window.
  QTimer::singleShot(0, view->window, [view] {
    if (auto callback = std::exchange(view->frameCallback, nullptr)) callback(view->frameContext);
  });
}

QApplication* application() {
  // As on Linux: the Fusion style, as the Windows styles paint fields, lists and scroll bars in
  // the system's light colours whatever the app's palette says, and FreeType's type, as GDI lists
  // the shipped faces under wrong weights where it reads their tables (Wine puts Inter's Semi Bold,
  // Extra Bold and Black at 400) and draws the bold ones hardly heavier than the regular ones.
  // Named here, the style is the first one made, and the Windows styles' plug-in is never loaded.
  static char name[] = "tovrin_pdf_reader";
  static char platformOption[] = "-platform";
  static char platform[] = "windows:fontengine=freetype";
  static char styleOption[] = "-style";
  static char style[] = "fusion";
  static char* argv[] = {name, platformOption, platform, styleOption, style, nullptr};
  static int argc = 5;
  if (!qApp) {
    QApplication::setApplicationName(QStringLiteral("Tovrin PDF Reader"));
    QApplication::setOrganizationName(QStringLiteral("Tovrin"));
    // The program owns the process's DPI awareness (its manifest); Qt follows the monitors.
    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    new QApplication(argc, argv);
  }
  return qApp;
}

TovrinAppView* createView(void* parent, int32_t width, int32_t height, const uint16_t* dataFolder,
                          const char* const* arguments, int32_t argumentCount) {
  const QString data = QDir::fromNativeSeparators(QString::fromUtf16(reinterpret_cast<const char16_t*>(dataFolder)));
  // Qt's plug-ins (platform, styles, image formats) sit in data\plugins beside the Qt libraries.
  QCoreApplication::setLibraryPaths({QDir(data).filePath(QStringLiteral("plugins"))});
  application();
  tovrin::PdfEngine::startEarly();
  // Qt makes its event dispatcher's message window on its first pass; from then on the program's
  // loop delivers Qt's timers and posted events through it.
  QCoreApplication::processEvents();
  tovrin::AppAssets::setRootOverride(QDir(data).filePath(QStringLiteral("assets")));
  tovrin::registerShippedFonts(data);

  auto* view = new TovrinAppView;
  view->parent = static_cast<HWND>(parent);
  view->window = new QMainWindow;
  QMainWindow* window = view->window;
  // A frameless dialog-type window, as it only ever lives inside the program's window: Qt asks the
  // graphics driver which screen suits OpenGL before it places a first top-level "Window", a
  // question that takes a quarter of a second under Wine and means nothing for a child window.
  window->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  window->setAttribute(Qt::WA_NativeWindow);
  window->winId();
  window->windowHandle()->setParent(QWindow::fromWinId(WId(parent)));
  const qreal ratio = window->devicePixelRatioF() > 0 ? window->devicePixelRatioF() : 1.0;
  window->setGeometry(0, 0, qRound(width / ratio), qRound(height / ratio));
  new ChangeRelay(window);
  // The caption goes to the program's window, which is the one the user sees.
  QObject::connect(window, &QWidget::windowTitleChanged, window, [view](const QString& title) {
    SetWindowTextW(view->parent, wide(title).c_str());
  });
  window->show();

  QStringList args;
  for (int32_t i = 0; i < argumentCount; ++i) args << QString::fromUtf8(arguments[i]);
  QCoro::connect(tovrin::appMain(window, args), window, [view](const tovrin::AppStart& start) {
    if (!start) {
      // Nothing to show: the program closes its (still hidden) window, tells the user why and ends.
      view->startFailure = start.failure.isEmpty() ? std::string("The app could not start.") : start.failure.toStdString();
      PostMessageW(view->parent, WM_CLOSE, 0, 0);
      return;
    }
    view->started = true;
    frameReady(view);
  });
  return view;
}

void* viewWindow(TovrinAppView* view) { return view->window ? reinterpret_cast<void*>(view->window->winId()) : nullptr; }

// The host's end of a channel: calls go to the program through its table, encoded.
void setHostChannel(TovrinAppView* view, const TovrinHostChannel* channel) {
  const std::string name = channel->name;
  view->channels[name] = *channel;
  tovrin::HostChannel::named(QString::fromStdString(name))
      .setReplyingHandler(tovrin::ChannelEnd::host,
                          [view, name](tovrin::MethodCall call, std::function<void(tovrin::MethodResult)> reply) {
                            const auto found = view->channels.find(name);
                            if (found == view->channels.end()) {
                              reply(tovrin::MethodResult::notImplemented());
                              return;
                            }
                            const codec::Bytes bytes =
                                codec::encodeMethodCall({call.method.toStdString(), toCodec(call.argument)});
                            auto* pending = new std::function<void(tovrin::MethodResult)>(std::move(reply));
                            found->second.invoke(
                                found->second.context, bytes.data(), bytes.size(),
                                [](void* context, const uint8_t* answer, size_t size) {
                                  std::unique_ptr<std::function<void(tovrin::MethodResult)>> done(
                                      static_cast<std::function<void(tovrin::MethodResult)>*>(context));
                                  const auto decoded = codec::decodeReply(answer, size);
                                  tovrin::MethodResult result =
                                      decoded ? fromCodec(*decoded)
                                              : tovrin::MethodResult::error(QStringLiteral("bad_reply"),
                                                                            QStringLiteral("The reply does not decode."));
                                  // The waiting call resumes inside Qt's event delivery, as every
                                  // other step of the app does.
                                  QTimer::singleShot(0, qApp, [done = std::shared_ptr(std::move(done)),
                                                               result = std::move(result)] { (*done)(result); });
                                },
                                pending);
                          });
}

// A call from the program to the app's end of a channel.
void sendToApp(TovrinAppView* view, const char* channel, const uint8_t* call, size_t size, TovrinReplyCallback reply,
               void* replyContext) {
  const auto decoded = codec::decodeMethodCall(call, size);
  auto answer = [reply, replyContext](const codec::Reply& result) {
    if (!reply) return;
    const codec::Bytes bytes = codec::encodeReply(result);
    reply(replyContext, bytes.data(), bytes.size());
  };
  if (!decoded) {
    answer(codec::Reply::error("bad_call", "The message is not a method call."));
    return;
  }
  auto task = tovrin::HostChannel::named(QString::fromUtf8(channel))
                  .send(tovrin::ChannelEnd::app, QString::fromStdString(decoded->method), fromCodec(decoded->argument));
  QCoro::connect(std::move(task), view->window.data(), [answer](const tovrin::MethodResult& result) { answer(toCodec(result)); });
}

void setNextFrameCallback(TovrinAppView* view, void (*callback)(void*), void* context) {
  view->frameCallback = callback;
  view->frameContext = context;
  frameReady(view);
}

void forceRedraw(TovrinAppView* view) {
  if (view->window) view->window->update();
  frameReady(view);
}

int32_t handleTopLevelMessage(TovrinAppView* view, void*, uint32_t message, uintptr_t wParam, intptr_t, intptr_t*) {
  if (message == WM_SIZE && view->window) {
    // The program's window is the one that is maximised; the app follows it.
    Qt::WindowStates state = view->window->windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized);
    if (wParam == SIZE_MAXIMIZED) state |= Qt::WindowMaximized;
    if (wParam == SIZE_MINIMIZED) state |= Qt::WindowMinimized;
    if (state != view->window->windowState()) view->window->overrideWindowState(state);
  }
  return 0;
}

void reloadSystemFonts(TovrinAppView*) {}

const char* startFailure(TovrinAppView* view) { return view->startFailure.empty() ? nullptr : view->startFailure.c_str(); }

void releaseView(TovrinAppView* view) {
  for (const auto& [name, channel] : view->channels)
    tovrin::HostChannel::named(QString::fromStdString(name)).setHandler(tovrin::ChannelEnd::host, {});
  delete view->window.data();
  // Whatever the app still posted is delivered before the view goes.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::sendPostedEvents();
  // Writes still under way finish before the program ends, within the grace it gives them.
  QThreadPool::globalInstance()->waitForDone(3000);
  delete view;
}

const TovrinAppInterface kInterface = {
    TOVRIN_APP_INTERFACE_VERSION, &createView,  &viewWindow,            &setHostChannel,    &sendToApp,
    &setNextFrameCallback,        &forceRedraw, &handleTopLevelMessage, &reloadSystemFonts, &releaseView,
    &startFailure,
};

}  // namespace

extern "C" __declspec(dllexport) const TovrinAppInterface* TovrinAppGetInterface(uint32_t version) {
  return version == TOVRIN_APP_INTERFACE_VERSION ? &kInterface : nullptr;
}
