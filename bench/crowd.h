// SPDX-License-Identifier: MIT
#pragma once
// The crowd of other LE devices that the benchmarks have the simulated BlueZ hold: addresses
// D0:00:00:00:00:00 on, each named, none with a GATT service of ours, heard at -79 dBm, below the
// list's -70 dBm, as in a busy office or at a trade fair.

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QList>
#include <QMetaType>
#include <QString>

// One device of AddLeDevices' list, (address, name, rssi, profile) on the bus.
struct CrowdDevice
{
    QString address;
    QString name;
    qint16 rssi = 0;
    QString profile;
};
Q_DECLARE_METATYPE(CrowdDevice)

inline QDBusArgument &operator<<(QDBusArgument &argument, const CrowdDevice &device)
{
    argument.beginStructure();
    argument << device.address << device.name << device.rssi << device.profile;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument &operator>>(const QDBusArgument &argument, CrowdDevice &device)
{
    argument.beginStructure();
    argument >> device.address >> device.name >> device.rssi >> device.profile;
    argument.endStructure();
    return argument;
}

namespace bench {

constexpr qint16 crowd_rssi = -79;

inline void register_crowd_types()
{
    qDBusRegisterMetaType<CrowdDevice>();
    qDBusRegisterMetaType<QList<CrowdDevice>>();
}

inline QList<CrowdDevice> crowd_devices(int count)
{
    QList<CrowdDevice> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString address = QStringLiteral("D0:00:00:%1:%2:%3")
                                    .arg((i >> 16) & 0xff, 2, 16, QLatin1Char('0'))
                                    .arg((i >> 8) & 0xff, 2, 16, QLatin1Char('0'))
                                    .arg(i & 0xff, 2, 16, QLatin1Char('0'))
                                    .toUpper();
        out.append({address, QStringLiteral("Tag %1").arg(i + 1, 4, 10, QLatin1Char('0')), crowd_rssi,
                    QStringLiteral("none")});
    }
    return out;
}

} // namespace bench
