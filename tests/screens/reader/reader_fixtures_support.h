#pragma once
// Helpers for the reader's tests: the page view's fixture writer, waiting and dialog finding.
#include "../../widgets/pageview_fixtures_support.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>

#include "screens/reader/reader_screen.h"
#include "state/tovrin_controller.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

namespace tovrin::test {

inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

inline void settle(int ms = 60) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The visible dialog with that title, or null.
inline QDialog* shownDialog(const QString& title) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* d = qobject_cast<QDialog*>(w);
    if (d && d->isVisible() && d->windowTitle() == title) return d;
    // Dialogs shown as sheets inside a window.
    for (QDialog* inner : w->findChildren<QDialog*>())
      if (!inner->isWindow() && inner->isVisible() && inner->windowTitle() == title) return inner;
  }
  return nullptr;
}

// Pages with one line of text each ("Page n").
inline QList<ViewPage> fixturePages(int n) {
  QList<ViewPage> list;
  for (int i = 1; i <= n; ++i)
    list.append(ViewPage{612, 792, 0, {ViewLine{72, 700, 24, QStringLiteral("Page %1").arg(i)}}});
  return list;
}

// The picture as PNG bytes, as an upload or a stored signature holds it.
inline QByteArray pngOf(const QImage& image) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

inline QAbstractButton* buttonWithText(QWidget* root, const QString& text) {
  for (auto* b : root->findChildren<QAbstractButton*>()) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

struct ReaderFixture : ::testing::Test {
  QTemporaryDir dir;
  std::unique_ptr<TovrinController> app;
  std::unique_ptr<ReaderScreen> reader;
  QString path;

  void SetUp() override {
    app = std::make_unique<TovrinController>(dir.path());
    test::await(app->load());
  }
  void TearDown() override {
    reader.reset();
    app.reset();
  }

  void open(int pageCount, int page, const QString& password = {}, int width = 1000) {
    path = writeFixturePdf(dir.path(), QStringLiteral("doc.pdf"), fixturePages(pageCount), password);
    openFile(path, page, QSize(width, 700));
  }
  // A new reader on file (the one before it goes first), shown at that size.
  void openFile(const QString& file, int page = 1, QSize size = {1000, 900}) {
    reader.reset();
    test::await(app->rememberOpened(file, page));
    reader = std::make_unique<ReaderScreen>(*app, file, page);
    app->attachWindow(reader.get());
    reader->resize(size);
    reader->show();
  }
  bool ready() {
    return waitUntil([&] { return reader->loaded() && reader->state().pageCount > 0; });
  }

  nlohmann::json storedLibraryItem() {
    const auto text = app->prefs()->string(QStringLiteral("tovrin.library"));
    if (!text) return {};
    const auto list = nlohmann::json::parse(text->toStdString());
    for (const auto& item : list) {
      if (item.value("path", "") == path.toStdString()) return item;
    }
    return {};
  }
};

}  // namespace tovrin::test

