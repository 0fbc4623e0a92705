// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <optional>

// What configure_button changes; unset fields stay as they are.
struct ButtonChange
{
    std::optional<bool> enabled; // true = "normal", false = "disabled"
    std::optional<QString> text;
};
