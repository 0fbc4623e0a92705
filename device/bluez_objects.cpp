// SPDX-License-Identifier: MIT
#include "device/bluez_objects.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingReply>

namespace {

// BlueZ answers at once; a bus that does not is given as long as a GATT call.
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

} // namespace

QCoro::Task<QDBusPendingReply<ObjectMap>> ask_bluez_objects(int limit_ms)
{
    register_types();
    const QDBusMessage request = QDBusMessage::createMethodCall(bluez_service, QStringLiteral("/"),
                                                                QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                                QStringLiteral("GetManagedObjects"));
    QDBusPendingCall call = QDBusConnection::systemBus().asyncCall(request, limit_ms);
    co_await call;
    co_return QDBusPendingReply<ObjectMap>(call);
}

QCoro::Task<ObjectMap> bluez_objects()
{
    const QDBusPendingReply<ObjectMap> reply = co_await ask_bluez_objects(call_limit_ms);
    if (reply.isError())
        throw bluez_failure(FailureKind::platform, reply.error());
    co_return reply.value();
}

QString bluez_device_path(const ObjectMap &objects, const QBluetoothAddress &local, const QBluetoothAddress &remote)
{
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        const QVariantMap adapter = it.value().value(QStringLiteral("org.bluez.Adapter1"));
        if (!adapter.isEmpty()
            && (local.isNull() || QBluetoothAddress(adapter.value(QStringLiteral("Address")).toString()) == local))
            return it.key().path() + u'/' + device_node(remote);
    }
    return {};
}

BleError bluez_failure(FailureKind kind, const QDBusError &error)
{
    return BleError(kind, {}, error.message().isEmpty() ? error.name() : error.message());
}
