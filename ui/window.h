// SPDX-License-Identifier: MIT
#pragma once

#include "rules/device_rows.h"
#include "session/narrator.h"
#include "session/requests.h"
#include "ui/button_change.h"
#include "ui/command_row.h"

#include <QFont>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <array>
#include <optional>

class Actions;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

// The tool's one window: its widgets, their layout and texts; the handlers of the user's actions
// are its Actions. Tests and screen readers find the widgets by their object names ("btn_row1", …). It asks
// for scans and deliveries through its signals and shows what the device session reports.
class Window : public QMainWindow
{
    Q_OBJECT

public:
    // `narrator` gives the texts in the current language, the log, and posting to the UI thread.
    explicit Window(Narrator &narrator, QWidget *parent = nullptr);

    // Builds every widget, then logs the ready line.
    void setup_ui();
    // Relabels the window in the current language.
    void apply_language();
    // The language selector's choice was picked (again): asks for its language through
    // language_chosen; whoever sets the language then relabels the window (apply_language).
    void on_language_change();
    [[nodiscard]] QString lang_var() const;
    [[nodiscard]] bool use_pin_var() const;
    // The four field labels' font: the default UI font as it was when the window was made.
    [[nodiscard]] const QFont &field_label_font() const { return field_label_font_; }

    // Applies `changes` on the UI thread; callable from any thread; a null button is left alone.
    void configure_button(QPushButton *button, const ButtonChange &changes);

    // What the device session reports.
    void show_busy(ActionButton button);
    void show_idle(ActionButton button);
    void refill_device_list(const QList<DeviceRow> &rows);
    void append_to_log(const QString &text);
    // Asks whether to switch this computer's Bluetooth on, found off by `request`; "Switch on" asks
    // for it through requested, `request` to switch on first. One question at a time: while it is open, a further
    // request found with Bluetooth off asks nothing more.
    void offer_power_on(const UserRequest &request);

    // The address of the topmost selected row, or none after a warning box.
    [[nodiscard]] std::optional<QString> get_selected_address();

Q_SIGNALS:
    // A scan or a delivery the user asked for (after agreeing to switch Bluetooth on, with
    // switch_on_first).
    void requested(const UserRequest &request);
    // The language the user picked.
    void language_chosen(Lang lang);

private:
    // setup_ui's builders, one a part of the window, top to bottom; each hands back the part with its
    // outer margins.
    QWidget *build_top_bar();
    QWidget *build_device_list_frame();
    QWidget *build_command_frame();
    QGroupBox *build_bt_pane();
    QGroupBox *build_manual_pane();
    QWidget *build_log_area();
    // Connects the controls to their handlers, once every widget is built.
    void wire_actions();
    void set_tab_order();

    [[nodiscard]] QPushButton *action_button(ActionButton button) const;
    [[nodiscard]] QString button_busy_text(ActionButton button) const;
    [[nodiscard]] QString button_default_text(ActionButton button) const;
    [[nodiscard]] QString t(TextKey key, const TextArgs &args = {}) const { return narrator_.t(key, args); }

    Narrator &narrator_;
    const QFont field_label_font_;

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
    // The Bluetooth info update pane
    QLabel *lbl_bt_name = nullptr;
    QLineEdit *ent_bt_name = nullptr;
    QLabel *lbl_max_volume = nullptr;
    QLineEdit *ent_max_volume = nullptr;
    QCheckBox *chk_use_pin = nullptr;
    QLineEdit *ent_quick_pin = nullptr;
    QPushButton *btn_apply_bt = nullptr;
    // The manual command pane
    QLabel *lbl_cmd = nullptr;
    QLabel *lbl_val = nullptr;
    std::array<CommandRow, 3> command_rows{{{ActionButton::row1}, {ActionButton::row2}, {ActionButton::row3}}};
    QPushButton *btn_send_all = nullptr;
    // The handlers of the action buttons and the PIN box (actions.cpp).
    Actions *actions = nullptr;
    // The open question whether to switch Bluetooth on; null when none is open.
    QPointer<QMessageBox> power_question;
};
