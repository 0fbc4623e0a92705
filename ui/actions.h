// SPDX-License-Identifier: MIT
#pragma once

#include "session/narrator.h"
#include "session/requests.h"
#include "ui/command_row.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <array>

class QCheckBox;
class QLineEdit;
class QTreeWidget;
class QWidget;

// The handlers of the user's actions: each reads the fields it needs, refuses bad input with a
// warning box, and asks for a delivery through requested. They only read the entries:
// nothing clears or rewrites what was typed.
class Actions : public QObject
{
    Q_OBJECT

public:
    // What the handlers read.
    struct Fields
    {
        const QTreeWidget *device_list = nullptr;
        QLineEdit *ent_bt_name = nullptr;
        QLineEdit *ent_max_volume = nullptr;
        QCheckBox *chk_use_pin = nullptr;
        QLineEdit *ent_quick_pin = nullptr;
        const std::array<CommandRow, 3> *command_rows = nullptr;
    };

    // Warning boxes open over `window`, which owns the handlers.
    Actions(Narrator &narrator, Fields fields, QWidget *window);

    void send_row(const CommandRow &row);
    void send_all_rows();
    void send_bt_update_and_restart();
    void toggle_quick_pin();

Q_SIGNALS:
    void requested(const UserRequest &request);

private:
    Narrator &narrator_;
    const Fields fields_;
    QWidget *window_;
};
