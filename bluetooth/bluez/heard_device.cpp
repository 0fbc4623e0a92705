// SPDX-License-Identifier: MIT
#include "bluetooth/bluez/heard_device.h"

#include "bluetooth/bluez/vocabulary.h"

namespace {

QString own_name(const QVariantMap &device)
{
    const QString alias = device.value(bluez_property::alias).toString();
    QString dashed = device.value(bluez_property::address).toString();
    dashed.replace(u':', u'-');
    if (alias.compare(dashed, Qt::CaseInsensitive) == 0)
        return {};
    return alias;
}

} // namespace

bool is_heard(const QVariantMap &device)
{
    return device.contains(bluez_property::rssi);
}

DiscoveredDevice heard_device(const QVariantMap &now, const QVariantMap &last)
{
    const QVariantMap &device = now.isEmpty() ? last : now;
    const int rssi = device.value(bluez_property::rssi, last.value(bluez_property::rssi)).toInt();
    return {device.value(bluez_property::address).toString(), own_name(device),
            device.value(bluez_property::name).toString(), rssi};
}
