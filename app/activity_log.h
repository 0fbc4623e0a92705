// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// The activity log's lines on their way to the window. `log` is callable from any thread; lines
// from other threads reach the log's own thread (the UI thread) in batches, and `post` runs a job
// there in order with them. Each line is stamped when it is appended, on the UI thread.
class ActivityLog : public QObject
{
    Q_OBJECT

public:
    explicit ActivityLog(QObject *parent = nullptr);
    ~ActivityLog() override;

    void log(const QString &message);
    // Runs `job` on the UI thread (in `context`), after every line logged before this call by the
    // calling thread and before every line logged after it.
    void post(QObject *context, std::function<void()> job);
    // From now on a thread that waits for room in the queue stops waiting: the UI thread no longer
    // takes lines (it is about to wait for those threads to end).
    void close();

Q_SIGNALS:
    // Stamped lines, each with its line end, to append to the end of the log in one go.
    void appended(const QString &text);

private:
    struct Queue;
    void append_waiting_lines();
    void append_lines(const QStringList &messages);

    std::unique_ptr<Queue> queue_;
};
