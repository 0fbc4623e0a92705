// SPDX-License-Identifier: MIT
#include "app/worker_loop.h"

#include <QMetaObject>

WorkerLoop::WorkerLoop(QObject *parent) : QThread(parent), context_(new QObject)
{
    setObjectName(QStringLiteral("loop"));
    context_->moveToThread(this);
}

WorkerLoop::~WorkerLoop()
{
    // Only reached when the App is destroyed in-process (tests); the program itself ends with the
    // thread still running. Tasks still suspended are abandoned with the loop.
    quit();
    wait();
    delete context_;
}

void WorkerLoop::post(std::function<void()> job)
{
    QMetaObject::invokeMethod(context_, std::move(job), Qt::QueuedConnection);
}

void WorkerLoop::submit(std::function<QCoro::Task<>()> task)
{
    post([task = std::move(task)] {
        // Dropping the handle detaches the coroutine; QCoro frees it when it finishes.
        (void)task();
    });
}

void WorkerLoop::run()
{
    _run_async_loop();
}

void WorkerLoop::_run_async_loop()
{
    exec();
}
