/*
 * Builds the reader's two modal prompts from shared helpers. makePrompt lays out a parentless
 * dialog with a heading, an optional label, one field and Cancel and OK buttons. run presents it
 * as a sheet over its owner, awaits its finish and yields the field's text only on acceptance.
 * askGoToPage and askPassword adjust the field between those two calls.
 */
#include "screens/reader/reader_screen_dialogs.h"
#include "services/system/dialog_service.h"

#include "theme/app_fonts.h"
#include "theme/app_theme.h"
#include "widgets/dialog_sheet.h"
#include "widgets/icon_button.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

namespace tovrin {
namespace {

// The dialog and owner are guarded because either can be destroyed while the prompt is awaited;
// the field is a raw child of the dialog and is read only while the dialog still exists.
struct Prompt {
  QPointer<QDialog> dialog;
  QLineEdit* field = nullptr;
  QPointer<QWidget> owner;
};

// A modal dialog with one field and two buttons. It closes with none when its owner goes.
Prompt makePrompt(QWidget* owner, const QString& title, const QString& label, const QString& okText) {
  // Without a parent, so that the dialog outlives a closing reader long enough to answer.
  auto* dialog = new QDialog;
  dialog->setWindowTitle(title);
  dialog->setWindowModality(Qt::ApplicationModal);
  auto* column = new QVBoxLayout(dialog);
  column->setContentsMargins(20, 18, 20, 14);
  column->setSpacing(10);
  auto* heading = new QLabel(title, dialog);
  heading->setFont(AppFonts::display(18).font());
  column->addWidget(heading);
  if (!label.isEmpty()) column->addWidget(new QLabel(label, dialog));
  auto* field = new QLineEdit(dialog);
  field->setObjectName(QStringLiteral("promptField"));
  field->setStyleSheet(AppTheme::current().textFieldStyle());
  column->addWidget(field);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* cancel = new PillButton(PillButton::Kind::text, QStringLiteral("Cancel"), std::nullopt, dialog);
  auto* ok = new PillButton(PillButton::Kind::filled, okText, std::nullopt, dialog);
  row->addWidget(cancel);
  row->addWidget(ok);
  column->addLayout(row);
  QObject::connect(cancel, &QAbstractButton::clicked, dialog, &QDialog::reject);
  QObject::connect(ok, &QAbstractButton::clicked, dialog, &QDialog::accept);
  QObject::connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);
  // The owner's destruction rejects the dialog, so a pending run resumes and yields none instead
  // of waiting on a dialog nobody answers.
  if (owner) QObject::connect(owner, &QObject::destroyed, dialog, &QDialog::reject);
  field->setFocus();
  return {dialog, field, owner};
}

// Shows the prompt and yields its text when accepted.
QCoro::Task<std::optional<QString>> run(Prompt prompt) {
  QPointer<QDialog> dialog = prompt.dialog;
  presentDialogSheet(dialog, prompt.owner);
  prompt.field->setFocus();
  const int result = co_await finishedOf(dialog.data());
  std::optional<QString> text;
  // The dialog may already be gone after the await, so the field is read only when the guard still
  // holds and the result is Accepted; a cancel, a closed window or a vanished owner all give none.
  if (dialog && result == QDialog::Accepted) text = prompt.field->text();
  if (dialog) dialog->deleteLater();
  co_return text;
}

}  // namespace

// Trims, then toInt: " 12 " gives 12, "12a" or an empty field gives none, and "-3" gives -3, since
// no range is checked here.
std::optional<int> parsePageEntry(const QString& text) {
  bool ok = false;
  const int n = text.trimmed().toInt(&ok);
  if (!ok) return std::nullopt;
  return n;
}

QCoro::Task<std::optional<int>> askGoToPage(QWidget* owner, int currentPage) {
  Prompt prompt = makePrompt(owner, QStringLiteral("Go to page"), QString(), QStringLiteral("Go"));
  // The digits hint only steers input methods; the typed text is still checked by parsePageEntry.
  prompt.field->setInputMethodHints(Qt::ImhDigitsOnly);
  prompt.field->setText(QString::number(currentPage));
  prompt.field->selectAll();
  const std::optional<QString> text = co_await run(prompt);
  if (!text) co_return std::nullopt;
  co_return parsePageEntry(*text);
}

QCoro::Task<std::optional<QString>> askPassword(QWidget* owner, bool wrongBefore) {
  Prompt prompt = makePrompt(owner, QStringLiteral("This PDF is locked"), QStringLiteral("Password"),
                             QStringLiteral("Unlock"));
  prompt.field->setEchoMode(QLineEdit::Password);
  prompt.field->setAccessibleName(QStringLiteral("Password"));
  if (wrongBefore) {
    auto* wrong = new QLabel(QString::fromLatin1(kWrongPasswordText), prompt.dialog);
    wrong->setObjectName(QStringLiteral("promptError"));
    wrong->setTextFormat(Qt::PlainText);
    wrong->setFont(AppFonts::ui(12).font());
    // The cast holds because makePrompt installs a QVBoxLayout on the dialog; the error goes one
    // slot below the field and also becomes its accessible description.
    auto* column = static_cast<QVBoxLayout*>(prompt.dialog->layout());
    column->insertWidget(column->indexOf(prompt.field) + 1, wrong);
    prompt.field->setAccessibleDescription(wrong->text());
  }
  co_return co_await run(prompt);
}

}  // namespace tovrin
