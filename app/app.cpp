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

App::App(QMainWindow *root_window, std::unique_ptr<BlePlatform> platform)
    : root(root_window), platform_(std::move(platform))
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
        QMetaObject::invokeMethod(
            this, [this, message] { append_log_line(message); }, Qt::QueuedConnection);
        return;
    }
    append_log_line(message);
}

void App::append_log_line(const QString &message)
{
    const QString stamp = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    QTextCursor end(log_area->document());
    end.movePosition(QTextCursor::End);
    end.insertText(u'[' + stamp + QStringLiteral("] ") + message + u'\n');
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
        QMetaObject::invokeMethod(button, apply, Qt::QueuedConnection);
        return;
    }
    apply();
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
