// SPDX-License-Identifier: MIT
#pragma once

#include <QBluetoothAddress>
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

// A write without response through BlueZ's D-Bus API, beside Qt Bluetooth. Qt's BlueZ backend
// makes the same call but drops its answer when it succeeds and reports a failure only later, with
// no tie to the write (BlueZ refuses, for one, a value longer than the link carries in one packet).
// This call is awaited: it returns once BlueZ took the value, and throws BleError with BlueZ's
// own text when it did not.
class BluezWriter
{
public:
    // The device `remote` as seen through the local adapter `local`.
    BluezWriter(const QBluetoothAddress &local, const QBluetoothAddress &remote);
    QCoro::Task<> write_without_response(const QString &uuid, const QByteArray &value);

private:
    // The object path of the characteristic with `uuid` on the device, looked up once.
    QCoro::Task<QString> characteristic_path(const QString &uuid);

    QBluetoothAddress local_;
    QBluetoothAddress remote_;
    QHash<QString, QString> paths_;
};
