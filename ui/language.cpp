// SPDX-License-Identifier: MIT
#include "ui/window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

void Window::on_language_change()
{
    Q_EMIT language_chosen(lang_var() == QStringLiteral("English") ? QStringLiteral("en") : QStringLiteral("zh"));
}

void Window::apply_language()
{
    setWindowTitle(t(QStringLiteral("title")));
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
    for (const CommandRow &row : command_rows) {
        if (row.btn_row->isEnabled())
            row.btn_row->setText(t(QStringLiteral("btn_send")));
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
    for (qsizetype i = 0; i < qsizetype(command_rows.size()); ++i) {
        const QString n = QString::number(i + 1);
        command_rows[i].ent_cmd->setAccessibleName(t(QStringLiteral("col_cmd")) + u' ' + n);
        command_rows[i].ent_val->setAccessibleName(t(QStringLiteral("col_val")) + u' ' + n);
        command_rows[i].btn_row->setAccessibleName(t(QStringLiteral("btn_send")) + u' ' + n);
    }
}
