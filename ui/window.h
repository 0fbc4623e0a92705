// SPDX-License-Identifier: MIT
#pragma once

#include "device/device_rows.h"
#include "device/device_session.h"
#include "device/narrator.h"
#include "ui/button_change.h"

#include <QFont>
#include <QObject>
#include <QStringList>
#include <optional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

// The main window's widgets, their layout and texts, and the handlers of the user's actions. The
// widgets are its own; tests and screen readers find them by their object names ("btn_row1", …).
// It asks for scans and deliveries through its signals and shows what the device session reports.
class Window : public QObject
{
    Q_OBJECT

public:
    // `narrator` gives the texts in the current language, the log, and posting to the UI thread;
    // `field_label_font` is read when the widgets are built.
    Window(QMainWindow *root, Narrator &narrator, const QFont &field_label_font, QObject *parent = nullptr);

    // Builds every widget on `root`, then logs the ready line.
    void setup_ui();
    void apply_language();
    [[nodiscard]] QString lang_var() const;
    [[nodiscard]] bool use_pin_var() const;

    // Applies `changes` on the UI thread; callable from any thread; a null button is left alone.
    void configure_button(QPushButton *button, const ButtonChange &changes);
    [[nodiscard]] QString button_busy_text(const QPushButton *button) const;
    [[nodiscard]] QString button_default_text(const QPushButton *button) const;
    // The action button behind a requester, and back; null and no_requester for anything else.
    [[nodiscard]] QPushButton *button_of(Requester requester) const;
    [[nodiscard]] Requester requester_of(const QPushButton *button) const;

    // What the device session reports.
    void show_busy(Requester requester);
    void show_idle(Requester requester);
    void refill_device_list(const QList<DeviceRow> &rows);
    void append_to_log(const QString &text);

    // The address of the topmost selected row, or none after a warning box.
    [[nodiscard]] std::optional<QString> get_selected_address();

    // User actions. The handlers only read the entries: nothing clears or rewrites what was typed.
    void send_row(QLineEdit *cmd_entry, QLineEdit *val_entry, QPushButton *button);
    void send_all_rows();
    void send_bt_update_and_restart();
    void toggle_quick_pin();

Q_SIGNALS:
    void refresh_requested();
    void delivery_requested(const QString &address, const QStringList &commands, Requester requester);
    void language_chosen();

private:
    [[nodiscard]] QString t(const QString &key, const TextArgs &args = {}) const { return narrator_.t(key, args); }
    void warn(const QString &text_key);
    [[nodiscard]] QList<QPushButton *> action_buttons() const;

    QMainWindow *root_;
    Narrator &narrator_;
    const QFont &field_label_font_; // the App's, made before the widgets are built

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
};
