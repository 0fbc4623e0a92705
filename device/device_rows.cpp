/*
 * Turns the devices heard in a scan into rows, in the same order, leaving out weak ones and giving
 * nameless ones a placeholder.
 */
#include "device/device_rows.h"

QList<DeviceRow> rows_from_scan(const QList<DiscoveredDevice> &heard)
{
    QList<DeviceRow> rows;
    for (const DiscoveredDevice &device : heard) {
        // A device exactly at the threshold is kept.
        if (device.rssi < rssi_threshold_dbm)
            continue;
        QString name = device.advertised_name;
        if (name.isEmpty())
            name = device.name;
        if (name.isEmpty())
            name = QStringLiteral("未知设备");
        rows.append({device.address, device.rssi, name});
    }
    return rows;
}
