#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "models/app_settings.h"
#include "models/found_pdf.h"
#include "models/library_item.h"
#include "models/markup.h"
#include "models/pdf_signature.h"
#include "models/pdf_tab.h"
#include "models/text_edit.h"
#include "state/change_notifier.h"
#include "state/document_path_forms.h"
#include "state/document_records.h"
#include "state/preferences_store.h"
#include "state/serial_file_writer.h"

namespace tovrin {

class ReaderSearchSession;

inline constexpr const char* kAppTitle = "Tovrin PDF Reader";

// The one owner of application state and the only code that touches the preferences store and
// the scan catalogue. Views read its fields and sync on changed(); the search state notifies
// searchNotifier() instead.
class TovrinController : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMaxRecent = 40;
  static constexpr int kMaxFoundPdfsInPrefs = 400;
  static constexpr const char* kCatalogueFileName = "found_pdfs.json";

  // appFolder holds the preferences file and the catalogue; empty means the per-user
  // application data folder.
  explicit TovrinController(QString appFolder = QString(), QObject* parent = nullptr);
  ~TovrinController() override;

  QString appFolder() const { return appFolder_; }

  // State, readable by every view.
  PreferencesStore* prefs() const { return prefs_.get(); }
  // Why settings cannot be saved this session (the store found its file unreadable), or none.
  std::optional<QString> preferencesProblem() const;
  // The name the unreadable preferences file was kept under at this start, or none.
  std::optional<QString> preferencesKeptAside() const;
  const AppSettings& settings() const { return settings_; }
  const QList<LibraryItem>& library() const { return library_; }
  const QHash<QString, QList<Markup>>& markupCache() const { return markups_.cache(); }
  const QHash<QString, QList<TextEdit>>& textEditCache() const { return textEdits_.cache(); }
  const QHash<QString, QList<PdfSignature>>& signatureCache() const { return signatures_.cache(); }
  const QStringList& lockedPaths() const { return lockedPaths_; }
  const std::optional<QByteArray>& savedSignaturePng() const { return savedSignaturePng_; }
  const QString& savedSignatureName() const { return savedSignatureName_; }
  const QList<FoundPdf>& foundPdfs() const { return foundPdfs_; }
  const std::optional<QDateTime>& foundPdfsAt() const { return foundPdfsAt_; }
  const std::optional<QString>& documentTitle() const { return documentTitle_; }
  const QList<PdfTab>& tabs() const { return tabs_; }
  int activeTabIndex() const { return activeTabIndex_; }
  int homeSection() const { return homeSection_; }
  // The shell writes its section directly, without a notification.
  void setHomeSection(int section) { homeSection_ = section; }
  bool showingLibrary() const { return showingLibrary_; }
  const std::shared_ptr<ReaderSearchSession>& readerSearch() const { return readerSearch_; }
  ChangeNotifier* searchNotifier() const { return searchNotifier_; }

  bool hasOpenTabs() const { return !tabs_.isEmpty(); }
  std::optional<LibraryItem> continueReading() const;

  // Start-up: reads every persisted key, then notifies once. A stored value that does not decode
  // leaves its state at the default and the stored text in place until that state changes.
  QCoro::Task<> load();

  // Recent list.
  QCoro::Task<LibraryItem> rememberOpened(QString path, std::optional<int> page = std::nullopt);
  // The same in memory only, without a notification; writeRecent() writes what it recorded.
  // Start-up opens its documents before that write, which page 1 does not need.
  LibraryItem recordOpened(QString path, std::optional<int> page = std::nullopt);
  QCoro::Task<> writeRecent();
  QCoro::Task<> remove(QString path);
  QCoro::Task<> toggleFavorite(QString path);
  // No notification; the write is coalesced with the next ones (and made at exit).
  QCoro::Task<> updateProgress(QString path, int page, int pageCount);

  QCoro::Task<> updateSettings(AppSettings settings);

  // Per-document records. The readers fail with the decoding error of a stored list that does
  // not decode, and so do the changes that need it.
  QCoro::Task<QList<Markup>> markupsFor(QString path) { co_return markups_.current(path); }
  QCoro::Task<QList<TextEdit>> textEditsFor(QString path) { co_return textEdits_.current(path); }
  QCoro::Task<QList<PdfSignature>> signaturesFor(QString path) { co_return signatures_.current(path); }
  QCoro::Task<> addMarkup(QString path, Markup markup) { return markups_.add(std::move(path), std::move(markup)); }
  QCoro::Task<> removeMarkup(QString path, QString id) { return markups_.remove(std::move(path), std::move(id)); }
  QCoro::Task<> replaceMarkups(QString path, QList<Markup> list) {
    return markups_.replace(std::move(path), std::move(list));
  }
  QCoro::Task<> upsertTextEdit(QString path, TextEdit edit) {
    return textEdits_.upsert(std::move(path), std::move(edit));
  }
  QCoro::Task<> removeTextEdit(QString path, QString id) { return textEdits_.remove(std::move(path), std::move(id)); }
  QCoro::Task<> replaceTextEdits(QString path, QList<TextEdit> list) {
    return textEdits_.replace(std::move(path), std::move(list));
  }
  QCoro::Task<> clearTextEdits(QString path) { return textEdits_.clear(std::move(path)); }
  QCoro::Task<> upsertSignature(QString path, PdfSignature signature) {
    return signatures_.upsert(std::move(path), std::move(signature));
  }
  QCoro::Task<> removeSignature(QString path, QString id) {
    return signatures_.remove(std::move(path), std::move(id));
  }
  QCoro::Task<> replaceSignatures(QString path, QList<PdfSignature> list) {
    return signatures_.replace(std::move(path), std::move(list));
  }
  QCoro::Task<> clearSignatures(QString path) { return signatures_.clear(std::move(path)); }

  // Locked documents.
  QCoro::Task<> markLocked(QString path);
  QCoro::Task<> unlock(QString path);
  bool isLocked(const QString& path) const { return lockedPaths_.contains(path); }

  QCoro::Task<> savePersonalSignature(QByteArray png, QString name);

  // The disk-scan catalogue: the whole list, and whether the scan finished.
  QCoro::Task<> rememberFoundPdfs(QList<FoundPdf> items, bool finished);

  // Tabs and the shell (in memory only).
  void addOrFocusTab(const QString& path, int page);
  void activateTab(int index);
  // Where the tab of that path opens next: its reader's page, kept as the reader moves, so that a
  // tab activated again shows the page its reader left. No notification.
  void keepTabPage(const QString& path, int page);
  void closeTab(int index);
  void reorderTab(int from, int to);
  void openLibrary();
  void returnToReader();
  void setDocumentTitle(const std::optional<QString>& title);
  void setReaderSearch(std::shared_ptr<ReaderSearchSession> search);

  // The window whose caption follows the document title (the window manager's main window).
  void attachWindow(QWidget* window);
  static QString captionFor(const std::optional<QString>& title);

  // The form a document's path is kept in from now on, whichever way it arrived: on Windows made
  // whole and native (backslashes, the drive letter in capitals), or the form already kept for
  // the same path; on Linux the path as given. Every path that opens a document passes here.
  QString documentPath(const QString& path);

  // The one path-equality rule at run time (the platform's rule).
  static bool samePath(const QString& a, const QString& b);
  // Whether two paths name one file: the same path by that rule, or the same once made absolute
  // with symbolic links resolved (a path that does not exist yet: its folder resolved). The check
  // that keeps a write away from a document's working file.
  static bool sameFile(const QString& a, const QString& b);

  // Preference keys.
  static QString markupsKey(const QString& path) { return QStringLiteral("tovrin.markups.") + path; }
  static QString editsKey(const QString& path) { return QStringLiteral("tovrin.edits.") + path; }
  static QString signsKey(const QString& path) { return QStringLiteral("tovrin.signs.") + path; }

 Q_SIGNALS:
  void changed();
  // Settings could not be written, with the reason; once a session.
  void preferencesNotSaved(const QString& reason);

 private:
  void notify() { Q_EMIT changed(); }
  QCoro::Task<> writeString(QString key, QString value);
  QCoro::Task<> writeStringList(QString key, QStringList value);
  QCoro::Task<> removeKey(QString key);
  QCoro::Task<> saveLibrary();
  // Brings what was stored under other forms of a document's path to its kept form, once.
  QCoro::Task<> mergeDocumentForms();
  QList<FoundPdf> readCatalogue() const;
  QString cataloguePath() const;

  template <typename Record>
  typename DocumentRecords<Record>::Store recordStore();

  QString appFolder_;
  std::unique_ptr<PreferencesStore> prefs_;
  SerialFileWriter catalogueWriter_;
  AppSettings settings_;
  QList<LibraryItem> library_;
  DocumentRecords<Markup> markups_;
  DocumentRecords<TextEdit> textEdits_;
  DocumentRecords<PdfSignature> signatures_;
  QStringList lockedPaths_;  // a set in insertion order
  std::optional<QByteArray> savedSignaturePng_;
  QString savedSignatureName_;
  QList<FoundPdf> foundPdfs_;
  std::optional<QDateTime> foundPdfsAt_;
  DocumentPathForms forms_;
  std::optional<QString> documentTitle_;
  QList<PdfTab> tabs_;
  int activeTabIndex_ = 0;
  int homeSection_ = 0;
  bool showingLibrary_ = false;
  std::shared_ptr<ReaderSearchSession> readerSearch_;
  ChangeNotifier* searchNotifier_;
  QPointer<QWidget> window_;
};

}  // namespace tovrin
