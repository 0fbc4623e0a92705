// SPDX-License-Identifier: MIT
#include "rules/device_rows.h"

#include "rules/text_keys.h"
#include "rules/visible_text.h"

QList<DeviceRow> rows_from_scan(const QList<DiscoveredDevice> &heard)
{
    QList<DeviceRow> rows;
    for (const DiscoveredDevice &device : heard) {
        // 127 dBm is HCI's "strength not available" (BlueZ passes it on as it comes): such a report
        // tells nothing of the distance, so it cannot show the device at the threshold or stronger.
        if (device.rssi < rssi_threshold_dbm || device.rssi == rssi_not_available)
            continue;
        QString name = device.advertised_name;
        if (name.isEmpty())
            name = device.name;
        if (name.isEmpty())
            name = fixed_text::unknown_device.toString();
        rows.append({device.address, device.rssi, visible_text(name)});
    }
    return rows;
}
