// SPDX-License-Identifier: MIT
#pragma once

#include <QCoro/QCoroTask>
#include <chrono>

// Suspends the task for at least `duration`. Unlike QCoro::sleepFor it uses a precise timer: Qt's
// default timers may fire up to 5 % early, and the device is promised its full pauses.
QCoro::Task<> pause_for(std::chrono::milliseconds duration);
