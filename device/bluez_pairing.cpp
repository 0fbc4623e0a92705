// SPDX-License-Identifier: MIT
#include "device/bluez_pairing.h"

#include "device/bluez_objects.h"
#include "device/plumbing.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>

namespace {

// A read answers at once over LE; one that cannot be made is refused at once.
constexpr int probe_limit_ms = 5000;

// The refusal comes under its own error name or as the general Failed, told apart only by its
// text, which must match exactly.
bool not_connected(const QDBusError &error)
{
    return error.name() == QStringLiteral("org.bluez.Error.NotConnected")
        || (error.name() == QStringLiteral("org.bluez.Error.Failed")
            && error.message() == QStringLiteral("Not connected"));
}

} // namespace

// Decides from the exported objects where they suffice. Only a paired, connected device that has
// GATT services and a readable characteristic costs a read over the air.
QCoro::Task<bool> paired_over_classic_only(QBluetoothAddress local, QBluetoothAddress remote)
{
    const Attempt<ObjectMap> objects = co_await attempted(&bluez_objects);
    if (objects.failure)
        co_return false;
    const QString path = bluez_device_path(objects.value, local, remote);
    const QVariantMap device = objects.value.value(QDBusObjectPath(path)).value(QStringLiteral("org.bluez.Device1"));
    if (path.isEmpty() || !device.value(QStringLiteral("Paired")).toBool())
        co_return false;
    // With the slash the prefix matches what lies below the device, not the device itself.
    const QString below = path + u'/';
    bool any_service = false;
    QString readable; // a characteristic BlueZ would read over LE; reading changes nothing on the unit
    for (auto it = objects.value.cbegin(); it != objects.value.cend(); ++it) {
        if (!it.key().path().startsWith(below))
            continue;
        any_service = any_service || it.value().contains(QStringLiteral("org.bluez.GattService1"));
        const QVariantMap characteristic = it.value().value(QStringLiteral("org.bluez.GattCharacteristic1"));
        // The first readable characteristic is enough; the loop still runs on, because a service
        // may come later in the map.
        if (readable.isEmpty()
            && characteristic.value(QStringLiteral("Flags")).toStringList().contains(QStringLiteral("read")))
            readable = it.key().path();
    }
    if (!any_service)
        co_return true;
    // Without a live connection a refused read would prove nothing about the bearer, so the answer
    // is no.
    if (readable.isEmpty() || !device.value(QStringLiteral("Connected")).toBool())
        co_return false;
    QDBusMessage read = QDBusMessage::createMethodCall(
        bluez_service, readable, QStringLiteral("org.bluez.GattCharacteristic1"), QStringLiteral("ReadValue"));
    // ReadValue takes a map of options; an empty one asks for the defaults.
    read.setArguments({QVariantMap()});
    QDBusPendingCall call = QDBusConnection::systemBus().asyncCall(read, probe_limit_ms);
    co_await call;
    // Device1 says Connected, yet GATT says it is not: the connection is on the other bearer. A
    // different error, such as a refused permission or a timeout, counts as no.
    co_return call.isError() && not_connected(call.error());
}
