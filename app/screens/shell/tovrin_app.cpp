#include "screens/shell/tovrin_app.h"

#include <algorithm>

#include <QCoro/QCoroSignal>
#include <QPainter>
#include <QVariantAnimation>
#include <QTimer>
#include <QVBoxLayout>

#include "screens/shell/app_root.h"
#include "widgets/pdf_raster_view.h"
#include "services/system/host_channel.h"
#include "theme/app_theme.h"
#include "theme/system_theme.h"
#include "widgets/transient_bar.h"
#include "services/document/open_files.h"
#include "services/engine/program/document_passwords.h"
#include "services/system/windows_file_association.h"
#include "state/tovrin_controller.h"
#include "state/tovrin_scope.h"

namespace tovrin {

ThemeFade::ThemeFade(QPixmap before, QWidget* parent) : QWidget(parent), before_(std::move(before)) {
  setObjectName(QStringLiteral("themeFade"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ThemeFade::setOpacity(double opacity) {
  opacity_ = opacity;
  update();
}

void ThemeFade::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setOpacity(opacity_);
  p.drawPixmap(0, 0, before_);
}
namespace {
constexpr int kPreferencesBarMs = 10000;
// The chores of a start wait for the first page of a document opened with it at most this long.
constexpr int kFirstPageWaitMs = 5000;
}  // namespace

TovrinApp::TovrinApp(TovrinController* controller, QWidget* parent)
    : QWidget(parent), controller_(controller), themeMode_(themeModeFor(controller->settings().themeMode)) {
  setObjectName(QStringLiteral("TovrinApp"));
  setWindowTitle(QString::fromLatin1(kAppTitle));
  controller_->setParent(this);
  // The theme first: the views are built once, in their colours and type, not built and then
  // restyled.
  applyTheme(themeMode_);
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
  OpenFiles::attachRootView(router_);
  connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, qOverload<>(&QWidget::update));
  connect(controller_, &TovrinController::changed, this, &TovrinApp::onStore);
  connect(controller_, &TovrinController::preferencesNotSaved, this, [this](const QString& reason) {
    QString said = QStringLiteral("Your settings could not be saved: ") + reason;
    if (!said.endsWith(u'.')) said += u'.';
    TransientBars::show(this, said, kPreferencesBarMs);
  });
  connect(SystemTheme::watcher(), &SystemTheme::changed, this, &TovrinApp::onSystemThemeChanged);
}

TovrinApp::~TovrinApp() {
  if (OpenFiles::rootView() == router_) OpenFiles::attachRootView(nullptr);
  // The views go before the controller they watch (it is an older child, deleted first otherwise).
  delete scope_;
  DocumentPasswords::forgetAll();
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
  const bool dark = mode == ToolkitThemeMode::system ? SystemTheme::prefersDark() : mode == ToolkitThemeMode::dark;
  AppTheme::setCurrent(dark ? AppTheme::dark() : AppTheme::light());
}

void TovrinApp::onStore() {
  // A password the user gave lives as long as a tab of its document.
  QStringList open;
  for (const PdfTab& tab : controller_->tabs()) open.append(tab.path);
  DocumentPasswords::keepOnly(open);
  const ToolkitThemeMode mode = themeModeFor(controller_->settings().themeMode);
  if (mode == themeMode_) return;
  themeMode_ = mode;
  changeThemeAnimated();
  Q_EMIT themeModeChanged(mode);
}

void TovrinApp::onSystemThemeChanged() {
  if (themeMode_ == ToolkitThemeMode::system) changeThemeAnimated();
}

void TovrinApp::changeThemeAnimated() {
  const bool wasDark = AppTheme::current().isDark();
  // The old look, laid over the new one and faded out.
  const QPixmap before = isVisible() && width() > 0 && height() > 0 ? grab() : QPixmap();
  applyTheme(themeMode_);
  update();
  if (before.isNull() || wasDark == AppTheme::current().isDark()) return;
  if (fade_) fade_->deleteLater();
  auto* fade = new ThemeFade(before, this);
  fade_ = fade;
  fade->setGeometry(rect());
  fade->show();
  fade->raise();
  auto* animation = new QVariantAnimation(fade);
  animation->setDuration(kThemeAnimationMs);
  animation->setStartValue(1.0);
  animation->setEndValue(0.0);
  connect(animation, &QVariantAnimation::valueChanged, fade, [fade](const QVariant& v) { fade->setOpacity(v.toDouble()); });
  connect(animation, &QVariantAnimation::finished, fade, &QObject::deleteLater);
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void TovrinApp::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (fade_) fade_->setGeometry(rect());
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
    if (const auto kept = controller_->preferencesKeptAside())
      TransientBars::show(this,
                          QStringLiteral("Your settings could not be read and were kept as %1; the program started "
                                         "with fresh settings.")
                              .arg(*kept),
                          kPreferencesBarMs);
    QCoro::connect(untilFirstPageShown(), this, [self] {
      if (!self) return;
      QCoro::connect(afterFirstFrame(), self.data(), [self] {
        if (self) Q_EMIT self->firstFrameTaskDone();
      });
    });
  });
}

QCoro::Task<> TovrinApp::untilFirstPageShown() {
  QPointer<TovrinApp> self(this);
  const QList<PdfRasterView*> views = findChildren<PdfRasterView*>();
  const auto shown = [&views] {
    return std::any_of(views.begin(), views.end(), [](PdfRasterView* view) {
      return !view->state()->cachedImagePages().isEmpty() || !view->state()->openMessage().isEmpty();
    });
  };
  if (views.isEmpty() || shown()) co_return;
  // A page that takes long to draw, or a document that never does, holds the chores this long.
  QTimer done;
  done.setSingleShot(true);
  for (PdfRasterView* view : views) {
    connect(view->state(), &PdfRasterViewState::pageImageChanged, &done, [&done] { done.start(0); });
  }
  done.start(kFirstPageWaitMs);
  co_await qCoro(&done, &QTimer::timeout);
  if (!self) co_return;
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
