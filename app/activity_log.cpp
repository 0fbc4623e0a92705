// SPDX-License-Identifier: MIT
#include "app/activity_log.h"

#include <QThread>
#include <QTime>
#include <condition_variable>
#include <deque>
#include <mutex>

// Lines logged by threads other than the UI thread, until the UI thread appends them. Lines logged
// one after another share one posted job (one edit of the document, one scroll), so a burst of lines
// does not cost a job each. Any other job posted to the UI thread closes the current batch, so every
// line still lands before or after that job exactly as it was logged before or after it.
struct ActivityLog::Queue
{
    std::mutex mutex;
    std::condition_variable taken;
    std::deque<QStringList> batches; // one per posted job, oldest first
    bool newest_open = false;        // the newest batch still takes lines
    qsizetype waiting = 0;           // lines in all batches
    bool closing = false;            // nobody waits for the UI thread any more
};

namespace {
// A thread that logs faster than the UI thread can append waits while this many lines are waiting,
// so that no single job holds the UI thread for long.
constexpr qsizetype max_waiting_lines = 500;
} // namespace

ActivityLog::ActivityLog(QObject *parent) : QObject(parent), queue_(std::make_unique<Queue>()) { }

ActivityLog::~ActivityLog() = default;

void ActivityLog::close()
{
    {
        const std::lock_guard lock(queue_->mutex);
        queue_->closing = true;
    }
    queue_->taken.notify_all();
}

void ActivityLog::log(const QString &message)
{
    if (QThread::currentThread() == thread()) {
        append_lines(QStringList{message});
        return;
    }
    Queue &queue = *queue_;
    std::unique_lock lock(queue.mutex);
    queue.taken.wait(lock, [&queue] { return queue.waiting < max_waiting_lines || queue.closing; });
    if (!queue.newest_open) {
        // Posted under the lock, in the same order as the batches.
        queue.batches.emplace_back();
        queue.newest_open = true;
        const auto append = [this] { append_waiting_lines(); };
        QMetaObject::invokeMethod(this, append, Qt::QueuedConnection);
    }
    queue.batches.back().append(message);
    ++queue.waiting;
}

void ActivityLog::post(QObject *context, std::function<void()> job)
{
    const std::lock_guard lock(queue_->mutex);
    // Lines logged after this job must not join a batch that runs before it.
    queue_->newest_open = false;
    QMetaObject::invokeMethod(context, std::move(job), Qt::QueuedConnection);
}

void ActivityLog::append_waiting_lines()
{
    QStringList lines;
    {
        const std::lock_guard lock(queue_->mutex);
        Queue &queue = *queue_;
        if (queue.batches.empty())
            return;
        lines.swap(queue.batches.front());
        queue.batches.pop_front();
        queue.waiting -= lines.size();
        if (queue.batches.empty())
            queue.newest_open = false;
    }
    queue_->taken.notify_all();
    append_lines(lines);
}

void ActivityLog::append_lines(const QStringList &messages)
{
    if (messages.isEmpty())
        return;
    const QString stamp = u'[' + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("] ");
    qsizetype length = 0;
    for (const QString &message : messages)
        length += stamp.size() + message.size() + 1;
    QString text;
    text.reserve(length);
    for (const QString &message : messages) {
        text += stamp;
        text += message;
        text += u'\n';
    }
    Q_EMIT appended(text);
}
