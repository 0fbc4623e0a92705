// SPDX-License-Identifier: MIT
#pragma once

#include "app/app.h"
#include "ui/window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

// The window's widgets as a user (or a screen reader) finds them: by their object names.
struct WindowWidgets
{
    // The lookups run once, at construction, so the window must have built its widgets by then.
    // The first name not found ends the process.
    explicit WindowWidgets(const QMainWindow *root)
        : log_area(find<QPlainTextEdit>(root, "log_area")), lbl_lang(find<QLabel>(root, "lbl_lang")),
          lang_menu(find<QComboBox>(root, "lang_menu")), frame_list(find<QGroupBox>(root, "frame_list")),
          device_list(find<QTreeWidget>(root, "device_list")), btn_refresh(find<QPushButton>(root, "btn_refresh")),
          frame_cmd(find<QGroupBox>(root, "frame_cmd")), frame_bt(find<QGroupBox>(root, "frame_bt")),
          frame_manual(find<QGroupBox>(root, "frame_manual")), lbl_bt_name(find<QLabel>(root, "lbl_bt_name")),
          ent_bt_name(find<QLineEdit>(root, "ent_bt_name")), lbl_max_volume(find<QLabel>(root, "lbl_max_volume")),
          ent_max_volume(find<QLineEdit>(root, "ent_max_volume")), chk_use_pin(find<QCheckBox>(root, "chk_use_pin")),
          ent_quick_pin(find<QLineEdit>(root, "ent_quick_pin")), btn_apply_bt(find<QPushButton>(root, "btn_apply_bt")),
          lbl_cmd(find<QLabel>(root, "lbl_cmd")), lbl_val(find<QLabel>(root, "lbl_val")),
          ent_cmd1(find<QLineEdit>(root, "ent_cmd1")), ent_cmd2(find<QLineEdit>(root, "ent_cmd2")),
          ent_cmd3(find<QLineEdit>(root, "ent_cmd3")), ent_val1(find<QLineEdit>(root, "ent_val1")),
          ent_val2(find<QLineEdit>(root, "ent_val2")), ent_val3(find<QLineEdit>(root, "ent_val3")),
          btn_row1(find<QPushButton>(root, "btn_row1")), btn_row2(find<QPushButton>(root, "btn_row2")),
          btn_row3(find<QPushButton>(root, "btn_row3")), btn_send_all(find<QPushButton>(root, "btn_send_all"))
    { }

    // The pointers are borrowed from the window, which keeps ownership. None is null once
    // construction has finished, but all of them dangle after the window is destroyed.
    QPlainTextEdit *log_area;
    QLabel *lbl_lang;
    QComboBox *lang_menu;
    QGroupBox *frame_list;
    QTreeWidget *device_list;
    QPushButton *btn_refresh;
    QGroupBox *frame_cmd;
    QGroupBox *frame_bt;
    QGroupBox *frame_manual;
    QLabel *lbl_bt_name;
    QLineEdit *ent_bt_name;
    QLabel *lbl_max_volume;
    QLineEdit *ent_max_volume;
    QCheckBox *chk_use_pin;
    QLineEdit *ent_quick_pin;
    QPushButton *btn_apply_bt;
    QLabel *lbl_cmd;
    QLabel *lbl_val;
    // The digit ties a row together: ent_cmd1 and ent_val1 are the fields that press_to_send fills
    // for btn_row1.
    QLineEdit *ent_cmd1, *ent_cmd2, *ent_cmd3;
    QLineEdit *ent_val1, *ent_val2, *ent_val3;
    QPushButton *btn_row1, *btn_row2, *btn_row3;
    QPushButton *btn_send_all;

private:
    // Every widget the window builds has one; a missing name is a broken window, not a null to skip.
    template <typename Widget> static Widget *find(const QMainWindow *root, const char *name)
    {
        // findChild searches all levels below the root and needs both name and type to match, so a
        // widget with the right name but another class is also reported as missing.
        auto *widget = root->findChild<Widget *>(QString::fromLatin1(name));
        // qFatal ends the program, so a null never reaches the return.
        if (widget == nullptr)
            qFatal("the window has no %s", name);
        return widget;
    }
};

inline WindowWidgets widgets_of(const App &app)
{
    // Each call looks up every widget again and keeps nothing. Where several widgets are needed
    // together, hold on to one result, as press_to_send does; it stays usable for as long as the
    // window's widgets exist.
    return WindowWidgets(&app.window());
}
