// SPDX-License-Identifier: MIT
#pragma once

#include "rules/ble_values.h"

#include <QList>
#include <QString>

// One row of the device list.
struct DeviceRow
{
    QString address;
    int rssi = 0;
    QString name;

    friend bool operator==(const DeviceRow &, const DeviceRow &) = default;
};

inline constexpr int rssi_threshold_dbm = -70;
// What a controller reports when it has no strength for an advertisement.
inline constexpr int rssi_not_available = 127;

// The rows to list for what a scan heard: devices heard at the threshold or stronger (a report
// without a strength does not count), in the order heard,
// each named by its advertised name, else its own name, else "未知设备"; the name as one line that
// reads as received (visible_text).
[[nodiscard]] QList<DeviceRow> rows_from_scan(const QList<DiscoveredDevice> &heard);
