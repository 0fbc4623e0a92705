// SPDX-License-Identifier: MIT
#pragma once

#include <QBluetoothAddress>
#include <QCoro/QCoroTask>

// Whether BlueZ connected the unit over classic Bluetooth (BR/EDR) because this computer holds a
// pairing with it there only, as when the unit was once paired to play sound. bluetoothd 5.66 then
// connects a dual-mode unit on the paired bearer, where no GATT service is reached, and gives a
// client no way to ask for LE instead. Read beside Qt: the device is paired and BlueZ exports no
// GATT service of it. A bus that does not answer counts as no.
QCoro::Task<bool> paired_over_classic_only(QBluetoothAddress local, QBluetoothAddress remote);
