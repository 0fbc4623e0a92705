// SPDX-License-Identifier: MIT
#pragma once

#include "session/requests.h"

#include <QString>

class QLineEdit;
class QPushButton;

// One row of the manual command pane: its command and value entries and the button that sends them.
struct CommandRow
{
    ActionButton action;
    QLineEdit *ent_cmd = nullptr;
    QLineEdit *ent_val = nullptr;
    QPushButton *btn_row = nullptr;

    // The command the row holds; empty when there is nothing to send.
    [[nodiscard]] QString command() const;
};
