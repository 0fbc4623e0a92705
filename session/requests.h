// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

// What the window and the device session agree on: the buttons that start a delivery, and a request
// kept to run again.

// The window's five buttons that start a delivery; the one that started it is handed back
// unchanged in the delivery's signals.
enum class ActionButton { row1, row2, row3, send_all, apply_bt };

// What the user asked the window for: a scan or a delivery, the one request type from the window to
// the device session. A request found with this computer's Bluetooth off is kept, to run again once
// the user agreed to switch it on.
struct UserRequest
{
    enum class Kind { scan, delivery };
    Kind kind = Kind::scan;
    // A delivery's: the unit, the commands and the button that started it.
    QString address;
    QStringList commands;
    ActionButton button = ActionButton::row1;
    // The user agreed to switch this computer's Bluetooth on first.
    bool switch_on_first = false;

    [[nodiscard]] static UserRequest scan() { return {}; }
    [[nodiscard]] static UserRequest delivery(const QString &address, const QStringList &commands, ActionButton button)
    {
        return {Kind::delivery, address, commands, button};
    }
};
