#pragma once
// The reader's two small modal dialogs: "Go to page" and the password prompt.

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QWidget;

namespace tovrin {

// The field's text read as a whole number, or none; none also when cancelled.
QCoro::Task<std::optional<int>> askGoToPage(QWidget* owner, int currentPage);
// The typed password (possibly empty), or none when cancelled or dismissed.
QCoro::Task<std::optional<QString>> askPassword(QWidget* owner);
// The whole number in a go-to entry, or none.
std::optional<int> parsePageEntry(const QString& text);

}  // namespace tovrin
