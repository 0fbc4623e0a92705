// SPDX-License-Identifier: MIT
#include "device/bluez_write.h"

#include "device/ble.h"
#include "device/bluez_objects.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QVariantMap>

namespace {

// BlueZ answers a GATT call once the controller took it, or after its own 30 s ATT limit.
constexpr int call_limit_ms = 35000;

} // namespace

BluezWriter::BluezWriter(const QBluetoothAddress &local, const QBluetoothAddress &remote)
    : local_(local), remote_(remote)
{ }

// Searches the objects on the first call for a UUID and answers later calls from `paths_`, which
// is kept as long as the writer and not refreshed.
QCoro::Task<QString> BluezWriter::characteristic_path(const QString &uuid)
{
    // One spelling for the key, so the same UUID in upper and lower case shares an entry.
    const QString key = uuid.toLower();
    const auto known = paths_.constFind(key);
    if (known != paths_.cend())
        co_return *known;

    const ObjectMap objects = co_await bluez_objects();
    // The device under the adapter the link went through (BlueZ may hold it under several).
    const QString device = bluez_device_path(objects, local_, remote_);
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        // Other devices may offer the same UUID, so only objects below this device count.
        if (!it.key().path().startsWith(device + u'/'))
            continue;
        const QVariantMap characteristic = it.value().value(QStringLiteral("org.bluez.GattCharacteristic1"));
        if (characteristic.value(QStringLiteral("UUID")).toString().compare(key, Qt::CaseInsensitive) == 0) {
            // Only a hit is stored; after a failed lookup the next call searches again. Should the
            // device have the UUID twice, the first in map order is used.
            paths_.insert(key, it.key().path());
            co_return it.key().path();
        }
    }
    throw BleError(FailureKind::no_characteristic, {{QStringLiteral("uuid"), uuid}});
}

QCoro::Task<> BluezWriter::write_without_response(const QString &uuid, const QByteArray &value)
{
    // A failed lookup throws from here, before anything is sent.
    const QString path = co_await characteristic_path(uuid);
    QDBusMessage request = QDBusMessage::createMethodCall(
        bluez_service, path, QStringLiteral("org.bluez.GattCharacteristic1"), QStringLiteral("WriteValue"));
    // The type "command" selects the ATT write without response; "request" would make the unit
    // acknowledge it.
    request.setArguments({value, QVariantMap{{QStringLiteral("type"), QStringLiteral("command")}}});
    QDBusPendingCall call = QDBusConnection::systemBus().asyncCall(request, call_limit_ms);
    // The await ends on an error or a timeout as well as on a reply, so the result has to be
    // checked afterwards.
    co_await call;
    if (call.isError())
        throw bluez_failure(FailureKind::write_failed, call.error());
}
