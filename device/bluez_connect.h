// SPDX-License-Identifier: MIT
#pragma once

#include <QBluetoothAddress>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>

// Device1.Connect through BlueZ's D-Bus API, beside Qt Bluetooth, after Qt's own attempt failed.
// Qt words every refusal of BlueZ's as "Unknown Error", but some of them pass and peers try again:
// a connection aborted on the radio ("le-connection-abort-by-local") and an attempt refused while
// an earlier one still holds the device (InProgress, "Operation already in progress"). Tries until
// BlueZ connects (true), refuses for another reason (throws BleError with BlueZ's text), or the
// deadline passes (false, with the attempt under way cancelled).
QCoro::Task<bool> connect_through_bluez(QBluetoothAddress local, QBluetoothAddress remote, QDeadlineTimer deadline);
