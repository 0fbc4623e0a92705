// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The unit's own GATT service and the characteristic that takes its text commands.
inline const QString SERVICE_UUID = QStringLiteral("0000ae00-0000-1000-8000-00805f9b34fb");
inline const QString CHAR_UUID = QStringLiteral("0000ae01-0000-1000-8000-00805f9b34fb");
