// SPDX-License-Identifier: MIT
#include "app/app.h"

#include "app/activity_log.h"
#include "app/worker_loop.h"
#include "device/device_session.h"
#include "ui/window.h"

#include <QGuiApplication>

App::App(QMainWindow *root_window, std::unique_ptr<BlePlatform> platform) : root(root_window)
{
    activity_log = new ActivityLog(this);
    session = new DeviceSession(*this, std::move(platform), this);
    // Sets the window's title and size.
    ui = new Window(root, *this, field_label_font, this);
    // An independent copy: later changes to the application font do not reach the field labels.
    field_label_font = QFont(QGuiApplication::font());
    loop = new WorkerLoop(this);

    connect(activity_log, &ActivityLog::appended, ui, &Window::append_to_log);
    connect(ui, &Window::refresh_requested, this, &App::refresh_devices);
    connect(ui, &Window::language_chosen, this, &App::on_language_change);
    connect(ui, &Window::delivery_requested, this,
            [this](const QString &address, const QStringList &commands, Requester requester) {
                submit([this, address, commands, requester] {
                    return session->_connect_and_send(address, commands, requester);
                });
            });
    connect(session, &DeviceSession::scan_finished, ui, &Window::refill_device_list);
    connect(session, &DeviceSession::delivery_started, ui, &Window::show_busy);
    connect(session, &DeviceSession::delivery_ended, ui, &Window::show_idle);

    setup_ui();
    loop->start();
}

App::~App()
{
    // Only tests destroy an App. Stop the worker first: its tasks use the session and post to the
    // window. A worker waiting for room in the log must not wait for the UI thread, which waits for it.
    activity_log->close();
    delete loop;
    loop = nullptr;
}

QString App::t(const QString &key, const TextArgs &args) const
{
    return texts.lookup(lang.load(std::memory_order_relaxed), key, args);
}

void App::log(const QString &message)
{
    activity_log->log(message);
}

void App::post(QObject *context, std::function<void()> job)
{
    activity_log->post(context, std::move(job));
}

void App::configure_button(QPushButton *button, const ButtonChange &changes)
{
    ui->configure_button(button, changes);
}

void App::submit(std::function<QCoro::Task<>()> task)
{
    loop->post([task = std::move(task)] {
        // Dropping the handle detaches the coroutine; QCoro frees it when it finishes.
        (void)task();
    });
}

void App::refresh_devices()
{
    submit([this] { return _scan(); });
}

QCoro::Task<> App::_scan()
{
    return session->_scan();
}

std::optional<QString> App::get_selected_address()
{
    return ui->get_selected_address();
}

QCoro::Task<> App::_connect_and_send(QString address, QStringList commands, QPushButton *button)
{
    return session->_connect_and_send(std::move(address), std::move(commands), ui->requester_of(button));
}

void App::setup_ui()
{
    ui->setup_ui();
}

void App::send_row(QLineEdit *cmd_entry, QLineEdit *val_entry, QPushButton *button)
{
    ui->send_row(cmd_entry, val_entry, button);
}

void App::send_all_rows()
{
    ui->send_all_rows();
}

void App::send_bt_update_and_restart()
{
    ui->send_bt_update_and_restart();
}

void App::toggle_quick_pin()
{
    ui->toggle_quick_pin();
}

void App::on_language_change()
{
    lang.store(ui->lang_var() == QStringLiteral("English") ? Lang::en : Lang::zh);
    apply_language();
}

void App::apply_language()
{
    ui->apply_language();
}

QString App::lang_var() const
{
    return ui->lang_var();
}

bool App::use_pin_var() const
{
    return ui->use_pin_var();
}
