#include "screens/tovrin_app.h"

#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "screens/app_root.h"
#include "services/host_channel.h"
#include "theme/app_theme.h"
#include "widgets/transient_bar.h"
#include "services/open_files.h"
#include "services/windows_file_association.h"
#include "state/tovrin_controller.h"
#include "state/tovrin_scope.h"

namespace tovrin {

namespace {
constexpr int kPreferencesBarMs = 10000;
}  // namespace

TovrinApp::TovrinApp(TovrinController* controller, QWidget* parent)
    : QWidget(parent), controller_(controller), themeMode_(themeModeFor(controller->settings().themeMode)) {
  setObjectName(QStringLiteral("TovrinApp"));
  setWindowTitle(QString::fromLatin1(kAppTitle));
  controller_->setParent(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  scope_ = new TovrinScope(controller_, this);
  layout->addWidget(scope_);
  // The router: one route, AppRoot, in a box painted with the page background.
  router_ = new QWidget(scope_);
  router_->setObjectName(QStringLiteral("Router"));
  auto* routes = new QVBoxLayout(router_);
  routes->setContentsMargins(0, 0, 0, 0);
  scope_->setContent(router_);
  root_ = new AppRoot(router_);
  routes->addWidget(root_);
  OpenFiles::attachNavigator(router_);
  applyTheme(themeMode_);
  connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, qOverload<>(&QWidget::update));
  connect(controller_, &TovrinController::changed, this, &TovrinApp::onStore);
}

TovrinApp::~TovrinApp() {
  if (OpenFiles::navigatorContext() == router_) OpenFiles::attachNavigator(nullptr);
  // The views go before the controller they watch (it is an older child, deleted first otherwise).
  delete scope_;
}

ToolkitThemeMode TovrinApp::themeModeFor(ThemeModeName name) {
  switch (name) {
    case ThemeModeName::light:
      return ToolkitThemeMode::light;
    case ThemeModeName::dark:
      return ToolkitThemeMode::dark;
    case ThemeModeName::system:
      break;
  }
  return ToolkitThemeMode::system;
}

void TovrinApp::applyTheme(ToolkitThemeMode mode) {
  bool dark = mode == ToolkitThemeMode::dark;
  if (mode == ToolkitThemeMode::system) {
    // Qt 6.4 has no colour-scheme hint; the platform's palette, read before any theme replaces
    // it, tells light from dark.
    static const bool systemDark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    dark = systemDark;
  }
  AppTheme::setCurrent(dark ? AppTheme::dark() : AppTheme::light());
}

void TovrinApp::onStore() {
  const ToolkitThemeMode mode = themeModeFor(controller_->settings().themeMode);
  if (mode == themeMode_) return;
  themeMode_ = mode;
  applyTheme(mode);
  update();
  Q_EMIT themeModeChanged(mode);
}

void TovrinApp::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), AppTheme::current().surface);
  if (firstFrameSeen_) return;
  firstFrameSeen_ = true;
  // Once the first frame has been drawn.
  QTimer::singleShot(0, this, [this] {
    QPointer<TovrinApp> self(this);
    // Said once, when the window is first seen: changes made this session will not be kept.
    if (const auto problem = controller_->preferencesProblem())
      TransientBars::show(this, QStringLiteral("Settings cannot be saved this session: ") + *problem + u'.', kPreferencesBarMs);
    QCoro::connect(afterFirstFrame(), this, [self] {
      if (self) Q_EMIT self->firstFrameTaskDone();
    });
  });
}

QCoro::Task<> afterFirstFrame() {
  try {
    co_await WindowsFileAssociation::registerAssociation();
  } catch (const std::exception& e) {
    qWarning("The file association was not registered: %s", e.what());
  }
  try {
    co_await HostChannel::named(QString::fromLatin1(kOpenFilesChannel))
        .invokeMethod(ChannelEnd::host, QStringLiteral("refreshAssociations"));
  } catch (const std::exception&) {
    // Optional: a host that can't refresh changes nothing for the app.
  }
  try {
    co_await OpenFiles::flushQueue();
  } catch (const std::exception& e) {
    qWarning("Forwarded documents did not open: %s", e.what());
  }
}

}  // namespace tovrin
