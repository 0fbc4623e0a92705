// SPDX-License-Identifier: MIT
#include "session/failure_text.h"

QString failure_text(const BleError &error, const Narrator &narrator)
{
    if (!error.platform_text().isEmpty())
        return error.platform_text();
    return narrator.t(failure_key(error.kind()), error.args());
}
