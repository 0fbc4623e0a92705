#pragma once

#include "device/narrator.h"
#include "app/texts.h"
#include "device/ble.h"
#include "device/device_rows.h"

#include <QCoro/QCoroTask>
#include <QFont>
#include <QObject>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPlainTextEdit;
class QPushButton;
class QThread;
class QTreeWidget;
class QWidget;

class WorkerLoop;

// What configure_button changes; unset fields stay as they are.
struct ButtonChange
{
    std::optional<bool> enabled; // true = "normal", false = "disabled"
    std::optional<QString> text;
};

// The controller: owns the window's widgets, the texts, the current language and the worker loop.
// Handlers run on the UI thread; the tasks (_scan, _connect_and_send) run on the worker thread.
class App : public QObject, public Narrator
{
    Q_OBJECT

public:
    explicit App(QMainWindow *root, std::unique_ptr<BlePlatform> platform = make_platform());
    ~App() override;

    // Application frame
    [[nodiscard]] QString t(const QString &key, const TextArgs &args = {}) const override;
    void log(const QString &message) override;
    void configure_button(QPushButton *button, const ButtonChange &changes);
    // Posts `job` to run on the UI thread (in `context`), in order with the log lines of this thread.
    void post_to_ui(QObject *context, std::function<void()> job);
    // Hands a task to the worker loop and returns at once; the task's handle is dropped.
    void submit(std::function<QCoro::Task<>()> task);

    // Device list and scan
    void refresh_devices();
    QCoro::Task<> _scan();
    [[nodiscard]] std::optional<QString> get_selected_address();

    // Delivery
    QCoro::Task<> _connect_and_send(QString address, QStringList commands, QPushButton *button);
    // Steps of a delivery while the link is held: channels, subscriptions, commands, replies.
    QCoro::Task<> _send_over(BleLink &link, const QStringList &commands);
    // Logs one reply that arrived by notification on `uuid`; callable from any thread.
    void on_reply(const QString &uuid, const QByteArray &payload);

    // Window
    void setup_ui();
    [[nodiscard]] QString button_busy_text(const QPushButton *button) const;
    [[nodiscard]] QString button_default_text(const QPushButton *button) const;

    // User actions
    void send_row(QLineEdit *cmd_entry, QLineEdit *val_entry, QPushButton *button);
    void send_all_rows();
    void send_bt_update_and_restart();
    void toggle_quick_pin();

    // Language
    void on_language_change();
    void apply_language();

    QMainWindow *root = nullptr;
    std::atomic<Lang> lang{Lang::en};
    const Texts texts;
    QFont field_label_font;
    WorkerLoop *loop = nullptr;
    QPlainTextEdit *log_area = nullptr;

    // Top bar
    QLabel *lbl_lang = nullptr;
    QComboBox *lang_menu = nullptr;
    // Device list
    QGroupBox *frame_list = nullptr;
    QTreeWidget *device_list = nullptr;
    QPushButton *btn_refresh = nullptr;
    // Command configuration
    QGroupBox *frame_cmd = nullptr;
    QGroupBox *frame_bt = nullptr;
    QGroupBox *frame_manual = nullptr;
    QLabel *lbl_bt_name = nullptr;
    QLineEdit *ent_bt_name = nullptr;
    QLabel *lbl_max_volume = nullptr;
    QLineEdit *ent_max_volume = nullptr;
    QCheckBox *chk_use_pin = nullptr;
    QLineEdit *ent_quick_pin = nullptr;
    QPushButton *btn_apply_bt = nullptr;
    QLabel *lbl_cmd = nullptr;
    QLabel *lbl_val = nullptr;
    QLineEdit *ent_cmd1 = nullptr, *ent_cmd2 = nullptr, *ent_cmd3 = nullptr;
    QLineEdit *ent_val1 = nullptr, *ent_val2 = nullptr, *ent_val3 = nullptr;
    QPushButton *btn_row1 = nullptr, *btn_row2 = nullptr, *btn_row3 = nullptr;
    QPushButton *btn_send_all = nullptr;

    [[nodiscard]] QString lang_var() const;
    [[nodiscard]] bool use_pin_var() const;

private:
    void append_log_line(const QString &message);
    // Lines logged by other threads wait in log_queue_ until one posted job appends them all.
    struct LogQueue;
    void append_waiting_lines();
    void append_log_lines(const QStringList &messages);
    void refill_device_list(const QList<DeviceRow> &rows);
    void warn(const QString &text_key);

    std::unique_ptr<BlePlatform> platform_;
    std::unique_ptr<LogQueue> log_queue_;
};
