// SPDX-License-Identifier: MIT
#include "tasks/pause.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

QCoro::Task<> pause_for(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}
