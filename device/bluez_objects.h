// SPDX-License-Identifier: MIT
#pragma once

#include "bluetooth/bluez/object_view.h"
#include "device/failure.h"

#include <QBluetoothAddress>
#include <QCoro/QCoroTask>
#include <QDBusError>
#include <QDBusObjectPath>
#include <QMap>
#include <QString>
#include <QVariantMap>

// BlueZ's objects for the calls this program makes beside Qt Bluetooth, as this thread's view of
// them holds them (bluetooth/bluez/object_view.h): asked for once, then kept current by BlueZ.

// The objects within `limit_ms`, or the bus's error when BlueZ cannot be asked.
QCoro::Task<BluezObjectView::Look> ask_bluez_objects(int limit_ms);
// The same, throwing BleError with the bus's text on an error.
QCoro::Task<ObjectMap> bluez_objects();
// The path of the device `remote` under the local adapter `local` (the first adapter when `local`
// is null); BlueZ may hold one device under several adapters.
[[nodiscard]] QString bluez_device_path(const ObjectMap &objects, const QBluetoothAddress &local,
                                        const QBluetoothAddress &remote);
// A failure of `kind` with BlueZ's own text (its error's name when it gave no text).
[[nodiscard]] BleError bluez_failure(FailureKind kind, const QDBusError &error);
