// SPDX-License-Identifier: MIT
#include "device/bluez_write.h"

#include "device/ble.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

using InterfaceMap = QMap<QString, QVariantMap>;
using ObjectMap = QMap<QDBusObjectPath, InterfaceMap>;

const QString bluez = QStringLiteral("org.bluez");
// BlueZ answers a GATT call once the controller took it, or after its own 30 s ATT limit.
constexpr int call_limit_ms = 35000;

void register_types()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<InterfaceMap>();
        qDBusRegisterMetaType<ObjectMap>();
        return true;
    }();
    (void)registered;
}

QString device_node(const QBluetoothAddress &address)
{
    return QStringLiteral("dev_") + address.toString().replace(u':', u'_');
}

BleError dbus_failure(FailureKind kind, const QDBusError &error)
{
    return BleError(kind, {}, error.message().isEmpty() ? error.name() : error.message());
}

} // namespace

BluezWriter::BluezWriter(const QBluetoothAddress &local, const QBluetoothAddress &remote)
    : local_(local), remote_(remote)
{
    register_types();
}

QCoro::Task<QString> BluezWriter::characteristic_path(const QString &uuid)
{
    const QString key = uuid.toLower();
    const auto known = paths_.constFind(key);
    if (known != paths_.cend())
        co_return *known;

    const QDBusMessage request =
        QDBusMessage::createMethodCall(bluez, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                       QStringLiteral("GetManagedObjects"));
    QDBusPendingCall call = QDBusConnection::systemBus().asyncCall(request, call_limit_ms);
    co_await call;
    const QDBusPendingReply<ObjectMap> reply(call);
    if (reply.isError())
        throw dbus_failure(FailureKind::platform, reply.error());
    const ObjectMap objects = reply.value();

    // The device under the adapter the link went through (BlueZ may hold it under several).
    QString device;
    for (auto it = objects.cbegin(); it != objects.cend() && device.isEmpty(); ++it) {
        const QVariantMap adapter = it.value().value(QStringLiteral("org.bluez.Adapter1"));
        if (!adapter.isEmpty()
            && (local_.isNull() || QBluetoothAddress(adapter.value(QStringLiteral("Address")).toString()) == local_))
            device = it.key().path() + u'/' + device_node(remote_);
    }
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        if (!it.key().path().startsWith(device + u'/'))
            continue;
        const QVariantMap characteristic = it.value().value(QStringLiteral("org.bluez.GattCharacteristic1"));
        if (characteristic.value(QStringLiteral("UUID")).toString().compare(key, Qt::CaseInsensitive) == 0) {
            paths_.insert(key, it.key().path());
            co_return it.key().path();
        }
    }
    throw BleError(FailureKind::no_characteristic, {{QStringLiteral("uuid"), uuid}});
}

QCoro::Task<> BluezWriter::write_without_response(const QString &uuid, const QByteArray &value)
{
    const QString path = co_await characteristic_path(uuid);
    QDBusMessage request = QDBusMessage::createMethodCall(bluez, path, QStringLiteral("org.bluez.GattCharacteristic1"),
                                                          QStringLiteral("WriteValue"));
    request.setArguments({value, QVariantMap{{QStringLiteral("type"), QStringLiteral("command")}}});
    QDBusPendingCall call = QDBusConnection::systemBus().asyncCall(request, call_limit_ms);
    co_await call;
    if (call.isError())
        throw dbus_failure(FailureKind::write_failed, call.error());
}
