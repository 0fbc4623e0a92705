// SPDX-License-Identifier: MIT
#pragma once

#include "app/texts.h"
#include "device/ble.h"
#include "device/narrator.h"
#include "ui/button_change.h"

#include <QCoro/QCoroTask>
#include <QFont>
#include <QObject>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class ActivityLog;
class DeviceSession;
class QLineEdit;
class QMainWindow;
class QPushButton;
class Window;
class WorkerLoop;

// The composition root: the current language and the texts, the worker loop, the activity log, the
// device session and the window, wired together. Its operations hand over to the one that owns the
// work; handlers run on the UI thread, the tasks (_scan, _connect_and_send) on the worker thread.
class App : public QObject, public Narrator
{
    Q_OBJECT

public:
    explicit App(QMainWindow *root, std::unique_ptr<BlePlatform> platform = make_platform());
    ~App() override;

    // Application frame
    [[nodiscard]] QString t(const QString &key, const TextArgs &args = {}) const override;
    void log(const QString &message) override;
    void post(QObject *context, std::function<void()> job) override;
    void configure_button(QPushButton *button, const ButtonChange &changes);
    // Hands a task to the worker loop and returns at once; the task's handle is dropped.
    void submit(std::function<QCoro::Task<>()> task);

    // Device list, scan and delivery
    void refresh_devices();
    QCoro::Task<> _scan();
    [[nodiscard]] std::optional<QString> get_selected_address();
    QCoro::Task<> _connect_and_send(QString address, QStringList commands, QPushButton *button);

    // Window, user actions and language
    void setup_ui();
    void send_row(QLineEdit *cmd_entry, QLineEdit *val_entry, QPushButton *button);
    void send_all_rows();
    void send_bt_update_and_restart();
    void toggle_quick_pin();
    void on_language_change();
    void apply_language();
    [[nodiscard]] QString lang_var() const;
    [[nodiscard]] bool use_pin_var() const;

    QMainWindow *root = nullptr;
    std::atomic<Lang> lang{Lang::en};
    const Texts texts;
    QFont field_label_font;
    WorkerLoop *loop = nullptr;
    ActivityLog *activity_log = nullptr;
    DeviceSession *session = nullptr;
    Window *ui = nullptr;
};
