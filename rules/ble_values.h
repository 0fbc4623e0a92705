// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// What a Bluetooth LE platform reports of the devices around it: a device heard in a scan, and the
// GATT services of a connected one. Plain values, which the rules of the list and of the reply
// channels read.

struct DiscoveredDevice
{
    QString address;
    QString name;            // the device's own name; may be empty
    QString advertised_name; // the local name from its advertisement; may be empty
    int rssi = 0;            // whole dBm
};

struct CharacteristicInfo
{
    QString uuid;
    QStringList properties; // BlueZ's flag names: "read", "write", "notify", …
};

struct ServiceInfo
{
    QString uuid;
    QList<CharacteristicInfo> characteristics;
};

using ServiceTree = QList<ServiceInfo>;
