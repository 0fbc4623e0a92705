// SPDX-License-Identifier: MIT
#include "ui/window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTreeWidget>

void Window::apply_language()
{
    root_->setWindowTitle(t(QStringLiteral("title")));
    lbl_lang->setText(t(QStringLiteral("lang_label")));
    frame_list->setTitle(t(QStringLiteral("frame_list")));
    device_list->setHeaderLabels(
        {t(QStringLiteral("col_mac")), t(QStringLiteral("col_rssi")), t(QStringLiteral("col_name"))});
    btn_refresh->setText(t(QStringLiteral("btn_refresh")));
    frame_cmd->setTitle(t(QStringLiteral("frame_cmd")));
    frame_bt->setTitle(t(QStringLiteral("frame_bt")));
    frame_manual->setTitle(t(QStringLiteral("frame_manual")));
    lbl_bt_name->setText(t(QStringLiteral("bt_name")));
    lbl_max_volume->setText(t(QStringLiteral("max_volume")));
    lbl_cmd->setText(t(QStringLiteral("col_cmd")));
    lbl_val->setText(t(QStringLiteral("col_val")));
    // Send-all takes its idle label even while busy; it stays disabled until its delivery ends.
    btn_send_all->setText(t(QStringLiteral("btn_send_all")));
    chk_use_pin->setText(t(QStringLiteral("use_pin")));
    // A busy row or update button keeps its busy label; its delivery restores the idle one.
    for (QPushButton *row : {btn_row1, btn_row2, btn_row3}) {
        if (row->isEnabled())
            row->setText(t(QStringLiteral("btn_send")));
    }
    if (btn_apply_bt->isEnabled())
        btn_apply_bt->setText(t(QStringLiteral("btn_apply_bt")));

    // What a screen reader speaks follows the language too.
    lang_menu->setAccessibleName(t(QStringLiteral("lang_label")));
    device_list->setAccessibleName(t(QStringLiteral("frame_list")));
    btn_refresh->setAccessibleName(t(QStringLiteral("btn_refresh")));
    ent_bt_name->setAccessibleName(t(QStringLiteral("bt_name")));
    ent_max_volume->setAccessibleName(t(QStringLiteral("max_volume")));
    chk_use_pin->setAccessibleName(t(QStringLiteral("use_pin")));
    ent_quick_pin->setAccessibleName(t(QStringLiteral("use_pin")));
    btn_apply_bt->setAccessibleName(t(QStringLiteral("btn_apply_bt")));
    btn_send_all->setAccessibleName(t(QStringLiteral("btn_send_all")));
    QLineEdit *cmds[] = {ent_cmd1, ent_cmd2, ent_cmd3};
    QLineEdit *vals[] = {ent_val1, ent_val2, ent_val3};
    QPushButton *sends[] = {btn_row1, btn_row2, btn_row3};
    for (int row = 0; row < 3; ++row) {
        const QString n = QString::number(row + 1);
        cmds[row]->setAccessibleName(t(QStringLiteral("col_cmd")) + u' ' + n);
        vals[row]->setAccessibleName(t(QStringLiteral("col_val")) + u' ' + n);
        sends[row]->setAccessibleName(t(QStringLiteral("btn_send")) + u' ' + n);
    }
}
