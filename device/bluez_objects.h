// SPDX-License-Identifier: MIT
#pragma once

#include "device/failure.h"

#include <QBluetoothAddress>
#include <QCoro/QCoroTask>
#include <QDBusError>
#include <QDBusObjectPath>
#include <QDBusPendingReply>
#include <QMap>
#include <QString>
#include <QVariantMap>

// BlueZ's object tree over D-Bus, for the calls this program makes beside Qt Bluetooth.

using InterfaceMap = QMap<QString, QVariantMap>;
using ObjectMap = QMap<QDBusObjectPath, InterfaceMap>;

inline const QString bluez_service = QStringLiteral("org.bluez");

// BlueZ's answer to GetManagedObjects within `limit_ms`: every object it exports, with its
// interfaces and properties, or the bus's error.
QCoro::Task<QDBusPendingReply<ObjectMap>> ask_bluez_objects(int limit_ms);
// The same, throwing BleError with the bus's text on an error.
QCoro::Task<ObjectMap> bluez_objects();
// The path of the device `remote` under the local adapter `local` (the first adapter when `local`
// is null); BlueZ may hold one device under several adapters.
[[nodiscard]] QString bluez_device_path(const ObjectMap &objects, const QBluetoothAddress &local,
                                        const QBluetoothAddress &remote);
// A failure of `kind` with BlueZ's own text (its error's name when it gave no text).
[[nodiscard]] BleError bluez_failure(FailureKind kind, const QDBusError &error);
