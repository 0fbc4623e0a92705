// SPDX-License-Identifier: MIT
#include "ui/selection.h"

#include "ui/warning.h"

#include <QTreeWidget>

// Scans top-level rows from index 0 and stops at the first selected one: with rows 1 and 3
// selected, row 1 wins.
std::optional<QString> selected_address(const QTreeWidget &device_list, QWidget *parent, const Narrator &narrator)
{
    for (int i = 0; i < device_list.topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = device_list.topLevelItem(i);
        if (item->isSelected())
            return item->text(0);
    }
    show_warning(parent, narrator, TextKey::warn_select);
    return std::nullopt;
}
