// SPDX-License-Identifier: MIT
#pragma once

#include "rules/failure.h"
#include "session/narrator.h"

#include <QString>

// The text a user is shown for a failure: the platform's own, or this program's in the current
// language.
[[nodiscard]] QString failure_text(const BleError &error, const Narrator &narrator);
