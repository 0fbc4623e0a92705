// SPDX-License-Identifier: MIT
#include "ui/warning.h"

#include "session/narrator.h"

#include <QMessageBox>

// Blocks the caller until the box is closed, as QMessageBox::warning runs its own event loop.
void show_warning(QWidget *parent, const Narrator &narrator, TextKey message)
{
    QMessageBox::warning(parent, narrator.t(TextKey::warn_title), narrator.t(message));
}
