// SPDX-License-Identifier: MIT
#pragma once

#include "device/ble.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothUuid>
#include <QLowEnergyCharacteristic>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QString>
#include <QStringList>

// Display forms of what Qt Bluetooth hands back, and its error enums as text, in one place.

// The 36-character lower-case form, e.g. "0000ae01-0000-1000-8000-00805f9b34fb".
[[nodiscard]] QString uuid_text(const QBluetoothUuid &uuid);

// Qt's property flags under BlueZ's flag names ("read", "write-without-response", …).
[[nodiscard]] QStringList property_names(QLowEnergyCharacteristic::PropertyTypes properties);

// Qt reports GATT failures as an enum only; each becomes a failure worded by this program.
[[nodiscard]] BleError service_error(QLowEnergyService::ServiceError error);
// Qt's own texts are English only and call this computer's adapter "device"; each of its error
// codes becomes a failure worded by this program.
[[nodiscard]] BleError controller_error(const QLowEnergyController &controller);
// `running`: the discovery had started, so the failure is about the adapter it ran on.
[[nodiscard]] BleError discovery_error(QBluetoothDeviceDiscoveryAgent::Error error, bool running);
