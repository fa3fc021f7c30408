#pragma once
// Steps that nobody awaits. A failure never reaches the event loop: its text shows in a bar of
// the window of the widget that started the step, while that widget lives.

#include "services/system/error_text.h"

#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>

namespace tovrin {

void runDetached(QWidget* where, QCoro::Task<> task);
// The form for a coroutine lambda: the function, and what it captures, live as long as the step.
void runDetached(QWidget* where, std::function<QCoro::Task<>()> action);

}  // namespace tovrin
