#include "app/app.h"
#include "device/command_set.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

// The handlers only read the entries: nothing here clears or rewrites what the user typed.

void App::send_row(QLineEdit *cmd_entry, QLineEdit *val_entry, QPushButton *button)
{
    const std::optional<QString> address = get_selected_address();
    if (!address)
        return;
    const QString command = build_command(cmd_entry->text(), val_entry->text());
    if (command.isEmpty()) {
        log(t(QStringLiteral("log_empty")));
        return;
    }
    submit([this, address = *address, command, button] { return _connect_and_send(address, {command}, button); });
}

void App::send_all_rows()
{
    const std::optional<QString> address = get_selected_address();
    if (!address)
        return;
    QStringList commands;
    const std::pair<QLineEdit *, QLineEdit *> rows[] = {{ent_cmd1, ent_val1}, {ent_cmd2, ent_val2}, {ent_cmd3, ent_val3}};
    for (const auto &[cmd, val] : rows) {
        const QString command = build_command(cmd->text(), val->text());
        if (!command.isEmpty())
            commands.append(command);
    }
    if (commands.isEmpty()) {
        log(t(QStringLiteral("log_empty")));
        return;
    }
    submit([this, address = *address, commands] { return _connect_and_send(address, commands, btn_send_all); });
}

void App::send_bt_update_and_restart()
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
    submit([this, address = *address, commands = update.commands] {
        return _connect_and_send(address, commands, btn_apply_bt);
    });
}

void App::toggle_quick_pin()
{
    // A hidden widget keeps its place in the grid, so showing it again puts it back where it was.
    ent_quick_pin->setVisible(use_pin_var());
}
