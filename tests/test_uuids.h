// SPDX-License-Identifier: MIT
#pragma once

// The UUIDs the tests meet on a unit, each written out once here. They are spelled from what the
// unit carries, not taken from the program's constants, so that a wrong UUID in the program still
// fails the tests that look for these.

#include <QString>

namespace uuids {

// The audio unit's own service: the command characteristic and its reply channels.
inline const QString own_service = QStringLiteral("0000ae00-0000-1000-8000-00805f9b34fb");
inline const QString command_char = QStringLiteral("0000ae01-0000-1000-8000-00805f9b34fb");
inline const QString reply_char = QStringLiteral("0000ae02-0000-1000-8000-00805f9b34fb"); // notifies replies
// Further channels of the own service that a unit scripted in memory may carry.
inline const QString read_char = QStringLiteral("0000ae03-0000-1000-8000-00805f9b34fb");
inline const QString second_reply_char = QStringLiteral("0000ae04-0000-1000-8000-00805f9b34fb");

// Services a unit may carry beside its own: standard ones and a vendor's.
inline const QString device_info = QStringLiteral("0000180a-0000-1000-8000-00805f9b34fb");
inline const QString maker_name = QStringLiteral("00002a29-0000-1000-8000-00805f9b34fb");
inline const QString model_number = QStringLiteral("00002a24-0000-1000-8000-00805f9b34fb");
inline const QString battery = QStringLiteral("0000180f-0000-1000-8000-00805f9b34fb");
inline const QString battery_level = QStringLiteral("00002a19-0000-1000-8000-00805f9b34fb");
inline const QString vendor_service = QStringLiteral("0000ff00-0000-1000-8000-00805f9b34fb");
inline const QString vendor_notify = QStringLiteral("0000ff01-0000-1000-8000-00805f9b34fb");
inline const QString vendor_write = QStringLiteral("0000ff02-0000-1000-8000-00805f9b34fb");

} // namespace uuids
