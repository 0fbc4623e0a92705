// SPDX-License-Identifier: MIT
#include "device/bluez_pairing.h"

#include "device/bluez_objects.h"
#include "device/plumbing.h"

QCoro::Task<bool> paired_over_classic_only(QBluetoothAddress local, QBluetoothAddress remote)
{
    QCoro::Task<ObjectMap> listing = bluez_objects();
    const Attempt<ObjectMap> objects = co_await attempt(listing);
    if (objects.failure)
        co_return false;
    const QString path = bluez_device_path(objects.value, local, remote);
    const QVariantMap device = objects.value.value(QDBusObjectPath(path)).value(QStringLiteral("org.bluez.Device1"));
    if (path.isEmpty() || !device.value(QStringLiteral("Paired")).toBool())
        co_return false;
    const QString below = path + u'/';
    for (auto it = objects.value.cbegin(); it != objects.value.cend(); ++it) {
        if (it.key().path().startsWith(below) && it.value().contains(QStringLiteral("org.bluez.GattService1")))
            co_return false;
    }
    co_return true;
}
