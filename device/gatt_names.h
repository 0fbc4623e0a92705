// SPDX-License-Identifier: MIT
#pragma once

#include "device/ble.h"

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
// The controller's own text, or a failure worded by this program when Qt gives none.
[[nodiscard]] BleError controller_error(const QLowEnergyController &controller);
