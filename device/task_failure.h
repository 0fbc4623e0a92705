#pragma once

#include "device/narrator.h"
#include "device/ble.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

// Awaits `task` and turns its failure into its text (in the language current at that moment), so that a task's edge needs no try block
// around a co_await.
// GCC 12 destroys a temporary of class type twice when it sits in a full-expression with co_await
// (an argument passed by value, say). Code that awaits therefore builds each task in a statement of
// its own and awaits it through this, by reference.
QCoro::Task<std::optional<QString>> failure_of(QCoro::Task<> &task, const Narrator &narrator);

// The text of a failure: the platform's own, or this program's in the current language.
[[nodiscard]] QString failure_text(const BleError &error, const Narrator &narrator);
