// SPDX-License-Identifier: MIT
#include "rules/command_set.h"
#include "ui/window.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

void Window::send_row(const CommandRow &row)
{
    const std::optional<QString> address = get_selected_address();
    if (!address)
        return;
    const QString command = row.command();
    if (command.isEmpty()) {
        narrator_.log(t(TextKey::log_empty));
        return;
    }
    Q_EMIT delivery_requested(*address, {command}, row.action);
}

void Window::send_all_rows()
{
    const std::optional<QString> address = get_selected_address();
    if (!address)
        return;
    QStringList commands;
    for (const CommandRow &row : command_rows) {
        const QString command = row.command();
        if (!command.isEmpty())
            commands.append(command);
    }
    if (commands.isEmpty()) {
        narrator_.log(t(TextKey::log_empty));
        return;
    }
    Q_EMIT delivery_requested(*address, commands, ActionButton::send_all);
}

void Window::send_bt_update_and_restart()
{
    // The address first: with no device selected the fields are not examined at all.
    const std::optional<QString> address = get_selected_address();
    if (!address)
        return;
    const UpdateCommands update =
        build_update_commands(ent_bt_name->text(), ent_max_volume->text(), use_pin_var(), ent_quick_pin->text());
    if (update.refusal) {
        warn(*update.refusal);
        return;
    }
    Q_EMIT delivery_requested(*address, update.commands, ActionButton::apply_bt);
}

void Window::toggle_quick_pin()
{
    // A hidden widget keeps its place in the grid, so showing it again puts it back where it was.
    ent_quick_pin->setVisible(use_pin_var());
}
