// SPDX-License-Identifier: MIT
#include "bluetooth/bluez/heard_device.h"

namespace {

const QString rssi_key = QStringLiteral("RSSI");

QString own_name(const QVariantMap &device)
{
    const QString alias = device.value(QStringLiteral("Alias")).toString();
    QString dashed = device.value(QStringLiteral("Address")).toString();
    dashed.replace(u':', u'-');
    if (alias.compare(dashed, Qt::CaseInsensitive) == 0)
        return {};
    return alias;
}

} // namespace

bool is_heard(const QVariantMap &device)
{
    return device.contains(rssi_key);
}

DiscoveredDevice heard_device(const QVariantMap &now, const QVariantMap &last)
{
    const QVariantMap &device = now.isEmpty() ? last : now;
    const int rssi = device.value(rssi_key, last.value(rssi_key)).toInt();
    return {device.value(QStringLiteral("Address")).toString(), own_name(device),
            device.value(QStringLiteral("Name")).toString(), rssi};
}
