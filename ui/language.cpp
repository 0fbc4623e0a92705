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
    // The choices are in the order of the languages; English is the first, any other is Chinese.
    Q_EMIT language_chosen(lang_menu->currentIndex() == int(Lang::en) ? Lang::en : Lang::zh);
}

void Window::apply_language()
{
    setWindowTitle(t(TextKey::title));
    lbl_lang->setText(t(TextKey::lang_label));
    frame_list->setTitle(t(TextKey::frame_list));
    device_list->setHeaderLabels({t(TextKey::col_mac), t(TextKey::col_rssi), t(TextKey::col_name)});
    btn_refresh->setText(t(TextKey::btn_refresh));
    frame_cmd->setTitle(t(TextKey::frame_cmd));
    frame_bt->setTitle(t(TextKey::frame_bt));
    frame_manual->setTitle(t(TextKey::frame_manual));
    lbl_bt_name->setText(t(TextKey::bt_name));
    lbl_max_volume->setText(t(TextKey::max_volume));
    lbl_cmd->setText(t(TextKey::col_cmd));
    lbl_val->setText(t(TextKey::col_val));
    // Send-all takes its idle label even while busy; it stays disabled until its delivery ends.
    btn_send_all->setText(t(TextKey::btn_send_all));
    chk_use_pin->setText(t(TextKey::use_pin));
    // A busy row or update button keeps its busy label; its delivery restores the idle one.
    for (const CommandRow &row : command_rows) {
        if (row.btn_row->isEnabled())
            row.btn_row->setText(t(TextKey::btn_send));
    }
    if (btn_apply_bt->isEnabled())
        btn_apply_bt->setText(t(TextKey::btn_apply_bt));

    // What a screen reader speaks follows the language too.
    lang_menu->setAccessibleName(t(TextKey::lang_label));
    device_list->setAccessibleName(t(TextKey::frame_list));
    btn_refresh->setAccessibleName(t(TextKey::btn_refresh));
    ent_bt_name->setAccessibleName(t(TextKey::bt_name));
    ent_max_volume->setAccessibleName(t(TextKey::max_volume));
    chk_use_pin->setAccessibleName(t(TextKey::use_pin));
    ent_quick_pin->setAccessibleName(t(TextKey::use_pin));
    btn_apply_bt->setAccessibleName(t(TextKey::btn_apply_bt));
    btn_send_all->setAccessibleName(t(TextKey::btn_send_all));
    for (qsizetype i = 0; i < qsizetype(command_rows.size()); ++i) {
        const QString n = QString::number(i + 1);
        command_rows[i].ent_cmd->setAccessibleName(t(TextKey::col_cmd) + u' ' + n);
        command_rows[i].ent_val->setAccessibleName(t(TextKey::col_val) + u' ' + n);
        command_rows[i].btn_row->setAccessibleName(t(TextKey::btn_send) + u' ' + n);
    }
}
