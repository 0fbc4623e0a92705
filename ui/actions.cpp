// SPDX-License-Identifier: MIT
#include "device/command_set.h"
#include "ui/window.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

void Window::send_row(QLineEdit *cmd_entry, QLineEdit *val_entry, QPushButton *button)
{
    const std::optional<QString> address = get_selected_address();
    if (!address)
        return;
    const QString command = build_command(cmd_entry->text(), val_entry->text());
    if (command.isEmpty()) {
        narrator_.log(t(QStringLiteral("log_empty")));
        return;
    }
    Q_EMIT delivery_requested(*address, {command}, requester_of(button));
}

void Window::send_all_rows()
{
    const std::optional<QString> address = get_selected_address();
    if (!address)
        return;
    QStringList commands;
    const std::pair<QLineEdit *, QLineEdit *> rows[] = {
        {ent_cmd1, ent_val1}, {ent_cmd2, ent_val2}, {ent_cmd3, ent_val3}};
    for (const auto &[cmd, val] : rows) {
        const QString command = build_command(cmd->text(), val->text());
        if (!command.isEmpty())
            commands.append(command);
    }
    if (commands.isEmpty()) {
        narrator_.log(t(QStringLiteral("log_empty")));
        return;
    }
    Q_EMIT delivery_requested(*address, commands, requester_of(btn_send_all));
}

void Window::send_bt_update_and_restart()
{
    // The address first: with no device selected the fields are not examined at all.
    const std::optional<QString> address = get_selected_address();
    if (!address)
        return;
    const UpdateCommands update =
        build_update_commands(ent_bt_name->text(), ent_max_volume->text(), use_pin_var(), ent_quick_pin->text());
    if (!update.refusal.isEmpty()) {
        warn(update.refusal);
        return;
    }
    Q_EMIT delivery_requested(*address, update.commands, requester_of(btn_apply_bt));
}

void Window::toggle_quick_pin()
{
    // A hidden widget keeps its place in the grid, so showing it again puts it back where it was.
    ent_quick_pin->setVisible(use_pin_var());
}
