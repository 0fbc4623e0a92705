// SPDX-License-Identifier: MIT
#include "ui/actions.h"

#include "rules/command_set.h"
#include "ui/selection.h"
#include "ui/warning.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QWidget>

// Each send handler resolves the target address first, then gathers its commands, and emits
// delivery_requested only when both steps succeed. A missing selection or a refused update ends in
// a warning box, while empty command rows only leave a line in the log. The handlers dereference
// the pointers in fields_ directly, so the widgets must be built before this object.
Actions::Actions(Narrator &narrator, Fields fields, QWidget *window)
    : QObject(window), narrator_(narrator), fields_(std::move(fields)), window_(window)
{ }

void Actions::send_row(const CommandRow &row)
{
    const std::optional<QString> address = selected_address(*fields_.device_list, window_, narrator_);
    if (!address)
        return;
    const QString command = row.command();
    if (command.isEmpty()) {
        narrator_.log(narrator_.t(TextKey::log_empty));
        return;
    }
    Q_EMIT requested(UserRequest::delivery(*address, {command}, row.action));
}

void Actions::send_all_rows()
{
    const std::optional<QString> address = selected_address(*fields_.device_list, window_, narrator_);
    if (!address)
        return;
    QStringList commands;
    for (const CommandRow &row : *fields_.command_rows) {
        const QString command = row.command();
        if (!command.isEmpty())
            commands.append(command);
    }
    if (commands.isEmpty()) {
        narrator_.log(narrator_.t(TextKey::log_empty));
        return;
    }
    Q_EMIT requested(UserRequest::delivery(*address, commands, ActionButton::send_all));
}

void Actions::send_bt_update_and_restart()
{
    // The address first: with no device selected the fields are not examined at all.
    const std::optional<QString> address = selected_address(*fields_.device_list, window_, narrator_);
    if (!address)
        return;
    const UpdateCommands update =
        build_update_commands(fields_.ent_bt_name->text(), fields_.ent_max_volume->text(),
                              fields_.chk_use_pin->isChecked(), fields_.ent_quick_pin->text());
    if (update.refusal) {
        show_warning(window_, narrator_, *update.refusal);
        return;
    }
    Q_EMIT requested(UserRequest::delivery(*address, update.commands, ActionButton::apply_bt));
}

void Actions::toggle_quick_pin()
{
    // A hidden widget keeps its place in the grid, so showing it again puts it back where it was.
    fields_.ent_quick_pin->setVisible(fields_.chk_use_pin->isChecked());
}
