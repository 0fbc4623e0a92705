// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <optional>

class Narrator;
class QTreeWidget;
class QWidget;

// The address of the topmost selected row of the device list, whatever order the rows were clicked
// in; none when no row is selected, after a warning box over `parent` that says so.
[[nodiscard]] std::optional<QString> selected_address(const QTreeWidget &device_list, QWidget *parent,
                                                      const Narrator &narrator);
