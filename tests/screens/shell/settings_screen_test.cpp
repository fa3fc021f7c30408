/*
 * Checks SettingsScreen against a real TovrinController in a temporary folder. Choice buttons
 * should each store one settings field and leave one selection per group. The selected option
 * should read at 4.5:1 on its tint in both themes. The Use for PDF files action should register,
 * ask the host to refresh associations and report through the window's transient bar. The screen
 * should also show its fixed texts. SettingsFixture builds and shows the screen; RefreshHandler
 * plays the host end of the open-files channel for one test.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>

#include <QCoro/QCoroTimer>

#include "app_harness_support.h"
#include "screens/shell/settings_screen.h"
#include "services/system/host_channel.h"
#include "services/system/windows_file_association.h"
#include "state/tovrin_controller.h"
#include "test_support.h"
#include "theme/app_theme.h"
#include "widgets/icon_button.h"
#include "widgets/transient_bar.h"

using namespace tovrin;

namespace {

struct SettingsFixture {
  QTemporaryDir dir;
  std::unique_ptr<TovrinController> controller;
  QWidget window;
  SettingsScreen* screen = nullptr;

  SettingsFixture() {
    controller = std::make_unique<TovrinController>(dir.path());
    test::await(controller->load());
    window.resize(1000, 900);
    screen = new SettingsScreen(controller.get(), &window);
    screen->resize(window.size());
    window.show();
    test::AppHarness::settle();
  }
  ~SettingsFixture() {
    // Dismisses the window's transient bar and settles before the window is destroyed, so no bar
    // is left showing when the fixture goes.
    TransientBars::hostFor(&window)->dismiss();
    test::AppHarness::settle();
  }

  // The buttons of one group that are selected.
  QStringList selected(const QStringList& group) const {
    QStringList on;
    for (const QString& label : group) {
      if (screen->choiceButton(label)->isChecked()) on << label;
    }
    return on;
  }
};

// The reply of the host to "refreshAssociations", installed for one test.
struct RefreshHandler {
  int calls = 0;
  explicit RefreshHandler(MethodResult reply) {
    // Replaces the host-end handler: every call gets the same reply, and only refreshAssociations
    // calls are counted.
    HostChannel::named(kOpenFilesChannel).setHandler(ChannelEnd::host, [this, reply](MethodCall call) -> QCoro::Task<MethodResult> {
      if (call.method == QLatin1String("refreshAssociations")) ++calls;
      co_return reply;
    });
  }
  // An empty handler removes the scripted one, so later tests do not see it.
  ~RefreshHandler() { HostChannel::named(kOpenFilesChannel).setHandler(ChannelEnd::host, {}); }
};

}  // namespace

TEST(SettingsScreen, EachButtonStoresItsValueAndIsTheOneSelected) {
  SettingsFixture f;
  const QStringList themes{"System", "Light", "Dark"};
  const QStringList papers{"White", "Sepia", "Night"};
  const QStringList layouts{"Scroll", "Sideways", "Spread", "Book 1", "Book 2"};
  // A fresh store starts on System, White and Scroll.
  EXPECT_EQ(f.selected(themes), QStringList{"System"});
  EXPECT_EQ(f.selected(papers), QStringList{"White"});
  EXPECT_EQ(f.selected(layouts), QStringList{"Scroll"});

  // Choosing the selected button stores nothing and keeps it selected.
  int changes = 0;
  QObject::connect(f.controller.get(), &TovrinController::changed, [&] { ++changes; });
  // Clicks the button that is already selected.
  f.screen->choiceButton("White")->click();
  test::AppHarness::settle();
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(f.selected(papers), QStringList{"White"});

  const struct {
    const char* label;
    std::function<bool(const AppSettings&)> stored;
  } cases[] = {
      {"Dark", [](const AppSettings& s) { return s.themeMode == ThemeModeName::dark; }},
      {"Light", [](const AppSettings& s) { return s.themeMode == ThemeModeName::light; }},
      {"Night", [](const AppSettings& s) { return s.readingMode == ReadingMode::night; }},
      {"Sepia", [](const AppSettings& s) { return s.readingMode == ReadingMode::sepia; }},
      {"Sideways", [](const AppSettings& s) { return s.layoutMode == PageLayoutMode::horizontal; }},
      {"Spread", [](const AppSettings& s) { return s.layoutMode == PageLayoutMode::facing; }},
      {"Book 1", [](const AppSettings& s) { return s.layoutMode == PageLayoutMode::bookSingle; }},
      {"Book 2", [](const AppSettings& s) { return s.layoutMode == PageLayoutMode::book; }},
      {"Scroll", [](const AppSettings& s) { return s.layoutMode == PageLayoutMode::continuous; }},
  };
  // Each of the nine choices differs from the one before it in its group, so every click changes a
  // stored value.
  for (const auto& c : cases) {
    f.screen->choiceButton(c.label)->click();
    EXPECT_TRUE(test::settleUntil([&] { return c.stored(f.controller->settings()); })) << c.label;
    // Only the clicked button's own group is checked for a single selection.
    for (const QStringList* group : {&themes, &papers, &layouts}) {
      if (group->contains(c.label)) EXPECT_EQ(f.selected(*group), QStringList{c.label}) << c.label;
    }
  }
  // One stored write and notification per choice.
  EXPECT_TRUE(test::settleUntil([&] { return changes == 9; }));
  // The other fields stay as chosen; the store holds the last choice of each.
  EXPECT_EQ(f.controller->settings().themeMode, ThemeModeName::light);
  // Light and Sepia are the last choices of their groups in the cases.
  EXPECT_EQ(f.controller->settings().readingMode, ReadingMode::sepia);

}

double contrast(QColor a, QColor b) {
  auto luminance = [](QColor c) {
    // Linearises an sRGB channel in 0..1, then weights red, green and blue into relative
    // luminance.
    auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  // Ratio of the lighter luminance plus 0.05 to the darker plus 0.05, running from 1 for equal
  // colours to 21 for black on white (1.05 / 0.05).
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The selected option of a choice row reads at 4.5:1 or more on its tint, in both themes, as
// drawn on screen.
TEST(SettingsScreen, SelectedOptionsReadInBothThemes) {
  SettingsFixture f;
  for (const AppTheme& theme : {AppTheme::light(), AppTheme::dark()}) {
    AppTheme::setCurrent(theme);
    QAbstractButton* selected = f.screen->choiceButton("White");
    ASSERT_TRUE(selected->isChecked());
    // As the screen shows it, over its card.
    const QImage pixels =
        f.screen->grab(QRect(selected->mapTo(f.screen, QPoint(0, 0)), selected->size())).toImage();
    // The pixel three rows down at mid-width is taken as the tint.
    const QColor fill = pixels.pixelColor(pixels.width() / 2, 3);
    // Starts at 1, the lowest possible ratio; the best pixel stands for the text as drawn.
    double best = 1;
    for (int y = 0; y < pixels.height(); ++y)
      for (int x = 0; x < pixels.width(); ++x) best = std::max(best, contrast(pixels.pixelColor(x, y), fill));
    EXPECT_GE(best, 4.5) << (theme.isDark() ? "dark" : "light");
    // The theme's selected-text colour is also checked against the sampled tint.
    EXPECT_GE(contrast(theme.selectedText, fill), 4.5) << (theme.isDark() ? "dark" : "light");
  }
  // Restores the light theme, so later tests start from it.
  AppTheme::setCurrent(AppTheme::light());
}

TEST(SettingsScreen, UseForPdfFilesRegistersRefreshesAndShowsTheBar) {
  SettingsFixture f;
  // The host answers notImplemented, yet the bar is still expected to show the made-default text.
  RefreshHandler host(MethodResult::notImplemented());
  int registered = 0;
  // Replaces the registration step with a counter.
  f.screen->setMakeDefault([&]() -> QCoro::Task<> {
    ++registered;
    co_return;
  });
  f.screen->useForPdfButton()->click();
  ASSERT_TRUE(test::settleUntil([&] { return TransientBars::hostFor(&f.window)->isShowing(); }));
  EXPECT_EQ(TransientBars::hostFor(&f.window)->currentText(), WindowsFileAssociation::madeDefaultText());
  EXPECT_EQ(registered, 1);
  EXPECT_EQ(host.calls, 1);
  // Still enabled: a second press runs the whole action again.
  EXPECT_TRUE(f.screen->useForPdfButton()->isEnabled());
  f.screen->useForPdfButton()->click();
  // The second run is waited for through the host's call count.
  EXPECT_TRUE(test::settleUntil([&] { return host.calls == 2; }));
  EXPECT_EQ(registered, 2);
}

TEST(SettingsScreen, AFailedRegistrationSaysWhyAndALeftScreenShowsNoBar) {
  {
    SettingsFixture f;
    RefreshHandler host(MethodResult::success());
    // co_return makes the lambda a coroutine, so the throw is stored in the task and surfaces when
    // the screen awaits it, not at the call.
    f.screen->setMakeDefault([]() -> QCoro::Task<> { throw std::runtime_error("xdg-mime is missing"); co_return; });
    test::await(f.screen->useForPdfFiles());
    test::AppHarness::settle();
    // A failed registration skips the refresh.
    EXPECT_EQ(host.calls, 0);
    ASSERT_TRUE(TransientBars::hostFor(&f.window)->isShowing());
    // The bar puts the exception's message after a fixed prefix.
    EXPECT_EQ(TransientBars::hostFor(&f.window)->currentText(), "Could not register for PDF files: xdg-mime is missing");
  }
  {
    SettingsFixture f;
    RefreshHandler host(MethodResult::success());
    f.screen->setMakeDefault([]() -> QCoro::Task<> {
      // A 30 ms wait keeps the action suspended while the screen is deleted.
      QTimer timer;
      timer.start(30);
      co_await timer;
    });
    QCoro::Task<> action = f.screen->useForPdfFiles();
    // The screen goes while its action waits on the registration.
    delete f.screen;
    test::await(std::move(action));
    // The refresh still runs after the screen is gone, but no bar is shown.
    EXPECT_EQ(host.calls, 1);
    EXPECT_FALSE(TransientBars::hostFor(&f.window)->isShowing());
  }
}

TEST(SettingsScreen, ShowsTheDefaultReaderAndAboutCards) {
  SettingsFixture f;
  QStringList texts;
  // findChildren searches at any depth, so labels inside nested cards are included.
  for (QLabel* label : f.screen->findChildren<QLabel*>()) texts << label->text();
  for (const char* expected :
       {"TOVRIN", "Simple by default.", "Appearance", "Reading paper", "Page layout", "Default PDF reader",
        WindowsFileAssociation::kWindows
            ? "Tovrin registers itself for PDF files when it starts. Windows still asks you to confirm the default "
              "app the first time."
            : "Tovrin adds itself to your desktop's apps when it starts. Use for PDF files makes it the app that "
              "opens PDF files.",
        "About",
        "Tovrin PDF Reader is a calm PDF app for Windows, Android, iPhone, iPad, and Mac. Reading stays front and "
        "center. Tools stay in the workshop.",
        "Version 1.0.0"}) {
    EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
  }
  EXPECT_EQ(f.screen->useForPdfButton()->text(), "Use for PDF files");
  // With TOVRIN_GRAB_DIR set, an image of the settings window is saved there.
  if (const QByteArray out = qgetenv("TOVRIN_GRAB_DIR"); !out.isEmpty()) {
    f.window.grab().save(QString::fromUtf8(out) + "/settings_screen.png");
  }
}
