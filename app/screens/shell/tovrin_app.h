#pragma once
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "models/app_settings.h"

namespace tovrin {

class AppRoot;
class TovrinController;
class TovrinScope;

// The toolkit's theme mode: follow the system, light or dark.
enum class ToolkitThemeMode { system, light, dark };

// The look before a theme change, laid over the new one while it fades out.
class ThemeFade : public QWidget {
  Q_OBJECT
 public:
  ThemeFade(QPixmap before, QWidget* parent);
  double opacity() const { return opacity_; }
  void setOpacity(double opacity);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QPixmap before_;
  double opacity_ = 1.0;
};

// The root view: the controller's scope over the router, whose first route is AppRoot. Follows
// the theme setting and runs the start-up work that needs a first frame.
class TovrinApp : public QWidget {
  Q_OBJECT
 public:
  // Takes the controller for the app's whole life.
  TovrinApp(TovrinController* controller, QWidget* parent = nullptr);
  ~TovrinApp() override;

  TovrinController* controller() const { return controller_; }
  TovrinScope* scope() const { return scope_; }
  QWidget* router() const { return router_; }
  AppRoot* root() const { return root_; }
  ToolkitThemeMode themeMode() const { return themeMode_; }

  static constexpr int kThemeAnimationMs = 200;

  static ToolkitThemeMode themeModeFor(ThemeModeName name);
  // Makes the light or dark theme current for the mode (system: what the system prefers).
  static void applyTheme(ToolkitThemeMode mode);
  // The fade of the last theme change while it runs; null otherwise.
  ThemeFade* themeFade() const { return fade_; }

 Q_SIGNALS:
  // The router is rebuilt with this mode's theme.
  void themeModeChanged(ToolkitThemeMode mode);
  void firstFrameTaskDone();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void onStore();
  void onSystemThemeChanged();
  // Applies the current mode's theme, fading from the old look over kThemeAnimationMs.
  void changeThemeAnimated();
  // Completes once a document opened with the start shows its first page (or said why it cannot,
  // or has taken long): the start's chores come after what the user waits for.
  QCoro::Task<> untilFirstPageShown();

  TovrinController* controller_;
  TovrinScope* scope_;
  QWidget* router_;
  AppRoot* root_;
  ToolkitThemeMode themeMode_;
  bool firstFrameSeen_ = false;
  QPointer<ThemeFade> fade_;
};

// After the first frame of every start: register the file association, ask the host to refresh
// the shell's associations, open the documents forwarded before the router existed. Each step
// is guarded on its own, so a failed registration still lets the queued documents open.
QCoro::Task<> afterFirstFrame();

}  // namespace tovrin
