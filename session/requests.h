// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

// What the window and the device session agree on: the buttons that start a delivery, and a request
// kept to run again.

// The window's five buttons that start a delivery; the one that started it is handed back
// unchanged in the delivery's signals.
enum class ActionButton { row1, row2, row3, send_all, apply_bt };

// What the user asked for, kept to run it again once this computer's Bluetooth is switched on.
struct UserRequest
{
    enum class Kind { scan, delivery };
    Kind kind = Kind::scan;
    // A delivery's: the same unit, commands and button again.
    QString address;
    QStringList commands;
    ActionButton button = ActionButton::row1;
};
