// SPDX-License-Identifier: MIT
#include "device/bluez_objects.h"

namespace {

// BlueZ answers at once; a bus that does not is given as long as a GATT call.
constexpr int call_limit_ms = 35000;

// D-Bus allows only letters, digits and underscores in a path element, so the colons of the
// address cannot stay.
QString device_node(const QBluetoothAddress &address)
{
    return QStringLiteral("dev_") + address.toString().replace(u':', u'_');
}

} // namespace

QCoro::Task<BluezObjectView::Look> ask_bluez_objects(int limit_ms)
{
    const BluezObjectView::Look look = co_await BluezObjectView::of_this_thread().look(limit_ms);
    co_return look;
}

QCoro::Task<ObjectMap> bluez_objects()
{
    const BluezObjectView::Look look = co_await ask_bluez_objects(call_limit_ms);
    // Callers get either the whole map or an exception, so an empty map is not a hidden bus error.
    if (look.error.isValid())
        throw bluez_failure(FailureKind::platform, look.error);
    co_return look.objects;
}

QString bluez_device_path(const ObjectMap &objects, const QBluetoothAddress &local, const QBluetoothAddress &remote)
{
    // The path is put together from the adapter's own, not found among the objects: a result does
    // not prove that BlueZ holds the device. Callers learn that by looking under the path.
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        const QVariantMap adapter = it.value().value(QStringLiteral("org.bluez.Adapter1"));
        if (!adapter.isEmpty()
            && (local.isNull() || QBluetoothAddress(adapter.value(QStringLiteral("Address")).toString()) == local))
            return it.key().path() + u'/' + device_node(remote);
    }
    // Empty when no adapter has the address `local`, or there is no adapter.
    return {};
}

BleError bluez_failure(FailureKind kind, const QDBusError &error)
{
    return BleError(kind, {}, error.message().isEmpty() ? error.name() : error.message());
}
