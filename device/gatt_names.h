#pragma once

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

[[nodiscard]] QString service_error_text(QLowEnergyService::ServiceError error);
[[nodiscard]] QString controller_error_text(const QLowEnergyController &controller);
