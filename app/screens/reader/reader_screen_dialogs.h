#pragma once
// The reader's two small modal dialogs: "Go to page" and the password prompt.

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QWidget;

namespace tovrin {

// The field's text read as a whole number, or none; none also when cancelled.
QCoro::Task<std::optional<int>> askGoToPage(QWidget* owner, int currentPage);
// The typed password (possibly empty), or none when cancelled or dismissed. After a password
// that did not fit, the prompt says so under its field.
QCoro::Task<std::optional<QString>> askPassword(QWidget* owner, bool wrongBefore = false);
inline constexpr const char* kWrongPasswordText = "Wrong password. Try again.";
// The whole number in a go-to entry, or none.
std::optional<int> parsePageEntry(const QString& text);

}  // namespace tovrin
