// SPDX-License-Identifier: MIT
#include "tasks/plumbing.h"

#include <QCoro/QCoroSignal>
#include <QTimer>

QCoro::Task<> Outcome::wait(std::chrono::milliseconds limit, const BleError &timeout)
{
    if (!done_) {
        // A precise timer: Qt's default timers may fire up to 5 % early, and a limit is a promise.
        QTimer limit_timer;
        limit_timer.setTimerType(Qt::PreciseTimer);
        limit_timer.setSingleShot(true);
        QObject::connect(&limit_timer, &QTimer::timeout, this, [this, &timeout] { fail(timeout); });
        limit_timer.start(limit);
        co_await qCoro(this, &Outcome::finished);
    }
    if (error_)
        throw *error_;
}
