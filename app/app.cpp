#include "app/app.h"

#include "app/worker_loop.h"

#include <QApplication>
#include <QFontDatabase>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QThread>
#include <QTime>
#include <condition_variable>
#include <deque>
#include <mutex>

// Lines logged by threads other than the UI thread, until the UI thread appends them. Lines logged
// one after another share one posted job (one edit of the document, one scroll), so a burst of lines
// does not cost a job each. Any other job posted to the UI thread closes the current batch, so every
// line still lands before or after that job exactly as it was logged before or after it.
struct App::LogQueue
{
    std::mutex mutex;
    std::condition_variable taken;
    std::deque<QStringList> batches; // one per posted job, oldest first
    bool newest_open = false;        // the newest batch still takes lines
    qsizetype waiting = 0;           // lines in all batches
    bool closing = false;            // the App is going: nobody waits for the UI thread any more
};

namespace {
// A thread that logs faster than the UI thread can append waits while this many lines are waiting,
// so that no single job holds the UI thread for long.
constexpr qsizetype max_waiting_lines = 500;
} // namespace

App::App(QMainWindow *root_window, std::unique_ptr<BlePlatform> platform)
    : root(root_window), platform_(std::move(platform)), log_queue_(std::make_unique<LogQueue>())
{
    root->setWindowTitle(t(QStringLiteral("title")));
    root->resize(900, 650);
    // An independent copy: later changes to the application font do not reach the field labels.
    field_label_font = QFont(QApplication::font());
    loop = new WorkerLoop(this);
    setup_ui();
    loop->start();
}

App::~App()
{
    // Only tests destroy an App. Stop the worker first: its tasks use the platform and the widgets.
    // A worker waiting for room in the log queue must not wait for the UI thread, which waits for it.
    {
        const std::lock_guard lock(log_queue_->mutex);
        log_queue_->closing = true;
    }
    log_queue_->taken.notify_all();
    delete loop;
    loop = nullptr;
}

QString App::t(const QString &key, const TextArgs &args) const
{
    return texts.lookup(lang.load(std::memory_order_relaxed), key, args);
}

void App::log(const QString &message)
{
    if (QThread::currentThread() != thread()) {
        LogQueue &queue = *log_queue_;
        std::unique_lock lock(queue.mutex);
        queue.taken.wait(lock, [&queue] { return queue.waiting < max_waiting_lines || queue.closing; });
        if (!queue.newest_open) {
            // Posted under the lock, in the same order as the batches.
            queue.batches.emplace_back();
            queue.newest_open = true;
            QMetaObject::invokeMethod(
                this, [this] { append_waiting_lines(); }, Qt::QueuedConnection);
        }
        queue.batches.back().append(message);
        ++queue.waiting;
        return;
    }
    append_log_line(message);
}

void App::append_waiting_lines()
{
    QStringList lines;
    {
        const std::lock_guard lock(log_queue_->mutex);
        LogQueue &queue = *log_queue_;
        if (queue.batches.empty())
            return;
        lines.swap(queue.batches.front());
        queue.batches.pop_front();
        queue.waiting -= lines.size();
        if (queue.batches.empty())
            queue.newest_open = false;
    }
    log_queue_->taken.notify_all();
    append_log_lines(lines);
}

void App::append_log_line(const QString &message)
{
    append_log_lines(QStringList{message});
}

void App::append_log_lines(const QStringList &messages)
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
    // One insertion: the document and its layout change once for all the lines.
    QTextCursor end(log_area->document());
    end.movePosition(QTextCursor::End);
    end.insertText(text);
    // Always show the newest line, even when the user has scrolled up.
    QScrollBar *bar = log_area->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void App::configure_button(QPushButton *button, const ButtonChange &changes)
{
    if (button == nullptr)
        return;
    auto apply = [button, changes] {
        if (changes.enabled)
            button->setEnabled(*changes.enabled);
        if (changes.text)
            button->setText(*changes.text);
    };
    if (QThread::currentThread() != button->thread()) {
        post_to_ui(button, apply);
        return;
    }
    apply();
}

void App::post_to_ui(QObject *context, std::function<void()> job)
{
    const std::lock_guard lock(log_queue_->mutex);
    // Lines logged after this job must not join a batch that runs before it.
    log_queue_->newest_open = false;
    QMetaObject::invokeMethod(context, std::move(job), Qt::QueuedConnection);
}

void App::submit(std::function<QCoro::Task<>()> task)
{
    loop->post([task = std::move(task)] {
        // Dropping the handle detaches the coroutine; QCoro frees it when it finishes.
        (void)task();
    });
}

void App::warn(const QString &text_key)
{
    QMessageBox::warning(root, t(QStringLiteral("warn_title")), t(text_key));
}
