// SPDX-License-Identifier: MIT
#include "bluetooth/bluez/classic_pairing.h"

#include "bluetooth/bluez/bluez_call.h"
#include "bluetooth/bluez/bluez_error.h"
#include "bluetooth/bluez/object_view.h"

#include <QCoro/QCoroDBusPendingCall>

namespace {

// A read answers at once over LE; one that cannot be made is refused at once.
constexpr std::chrono::milliseconds probe_limit{5000};

bool not_connected(const QDBusMessage &reply)
{
    return refusal_of(QDBusError(reply)) == BluezRefusal::not_connected;
}

} // namespace

QCoro::Task<bool> paired_over_classic_only(BluezObjectView &view, QString device_path)
{
    const BluezObjectView::Look look = co_await view.look(probe_limit);
    if (look.error.isValid())
        co_return false;
    const QVariantMap device = view.properties(device_path, device_interface);
    if (!device.value(bluez_property::paired).toBool())
        co_return false;
    const QString below = device_path + u'/';
    bool any_service = false;
    QString readable; // a characteristic BlueZ would read over LE; reading changes nothing on the unit
    const ObjectMap &objects = view.objects();
    for (auto it = objects.upperBound(QDBusObjectPath(device_path)); it != objects.cend(); ++it) {
        if (!it.key().path().startsWith(below))
            break;
        any_service = any_service || it.value().contains(service_interface);
        const QVariantMap characteristic = it.value().value(characteristic_interface);
        if (readable.isEmpty()
            && characteristic.value(bluez_property::flags).toStringList().contains(bluez_value::flag_read))
            readable = it.key().path();
    }
    if (!any_service)
        co_return true;
    if (readable.isEmpty() || !device.value(bluez_property::connected).toBool())
        co_return false;
    QDBusPendingCall read =
        bluez_call(readable, characteristic_interface, bluez_method::read_value, {QVariantMap()}, probe_limit);
    co_await read;
    const QDBusMessage reply = read.reply();
    co_return reply.type() == QDBusMessage::ErrorMessage &&not_connected(reply);
}
