// SPDX-License-Identifier: MIT
#include "ui/command_row.h"

#include "rules/command_set.h"

#include <QLineEdit>

// Builds the command afresh from both entries' current text on each call.
QString CommandRow::command() const
{
    return build_command(ent_cmd->text(), ent_val->text());
}
