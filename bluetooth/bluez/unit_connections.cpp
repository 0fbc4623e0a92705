// SPDX-License-Identifier: MIT
#include "bluetooth/bluez/unit_connections.h"

#include "bluetooth/bluez/unit_connection.h"

#include <algorithm>

std::shared_ptr<UnitConnection> UnitConnections::of(const QString &address)
{
    // Units nothing uses any more are forgotten here, so the table holds only the ones in use.
    units_.removeIf([](const auto &entry) { return entry.value().expired(); });
    const QString key = address.toUpper();
    if (const std::shared_ptr<UnitConnection> used = units_.value(key).lock())
        return used;
    auto unit = std::make_shared<UnitConnection>(view_, address);
    units_.insert(key, unit);
    return unit;
}

int UnitConnections::in_use() const
{
    return int(std::count_if(units_.cbegin(), units_.cend(), [](const auto &unit) { return !unit.expired(); }));
}
