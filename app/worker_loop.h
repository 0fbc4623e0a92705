// SPDX-License-Identifier: MIT
#pragma once

#include <QCoro/QCoroTask>
#include <QThread>
#include <functional>

// The worker thread: one Qt event loop on which every coroutine task runs and interleaves at its
// awaits. Jobs are posted to a context object that lives in the thread.
class WorkerLoop : public QThread
{
    Q_OBJECT

public:
    explicit WorkerLoop(QObject *parent = nullptr);
    ~WorkerLoop() override;

    // Thread-safe; the job runs on the worker thread, in posting order.
    void post(std::function<void()> job);
    // Hands a task to the loop and returns at once; the task's handle is dropped.
    void submit(std::function<QCoro::Task<>()> task);
    [[nodiscard]] QObject *context() const { return context_; }

protected:
    void run() override;

private:
    void _run_async_loop();

    QObject *context_;
};
