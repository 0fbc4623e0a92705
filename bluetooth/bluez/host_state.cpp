// SPDX-License-Identifier: MIT
#include "bluetooth/bluez/host_state.h"

#include "bluetooth/bluez/adapter_choice.h"
#include "bluetooth/bluez/bluez_call.h"
#include "bluetooth/bluez/bluez_error.h"
#include "bluetooth/bluez/object_view.h"

#include <QDBusConnection>
#include <QDBusError>

namespace {

// bluetoothd lists its objects at once; a longer silence is an answer of its own.
constexpr std::chrono::milliseconds probe_limit{5000};

HostState refused(const QDBusError &error)
{
    switch (refusal_of(error)) {
    case BluezRefusal::access_denied:
        return HostState::access_denied;
    case BluezRefusal::no_service: // no owner, and none to start
        return HostState::no_service;
    default:
        return HostState::unknown;
    }
}

HostState adapter_state(const ObjectMap &objects, const QString &wanted)
{
    const QStringList adapters = adapters_in_order(objects);
    if (adapters.isEmpty())
        return HostState::no_adapter;
    const QString adapter = wanted.isEmpty() ? adapter_to_use(objects) : wanted;
    if (!adapters.contains(adapter))
        return HostState::adapter_gone;
    const QVariantMap properties = objects.value(QDBusObjectPath(adapter)).value(adapter_interface);
    if (properties.value(bluez_property::power_state).toString() == bluez_value::power_off_blocked)
        return HostState::blocked;
    if (!properties.value(bluez_property::powered).toBool())
        return HostState::powered_off;
    return HostState::usable;
}

} // namespace

QCoro::Task<HostState> read_host_state(BluezObjectView &view, QString adapter_path)
{
    if (!QDBusConnection::systemBus().isConnected())
        co_return HostState::no_service;
    const BluezObjectView::Look look = co_await view.look(probe_limit);
    if (look.error.isValid())
        co_return refused(look.error);
    co_return adapter_state(view.objects(), adapter_path);
}

BleError explain_failure(const BleError &failure, HostState state, bool adapter_in_use)
{
    switch (state) {
    case HostState::usable:
    case HostState::unknown:
        break;
    case HostState::no_service:
        return BleError(FailureKind::host_no_service);
    case HostState::access_denied:
        return BleError(FailureKind::host_access_denied);
    case HostState::no_adapter:
        return BleError(adapter_in_use ? FailureKind::host_adapter_removed : FailureKind::host_no_adapter);
    case HostState::adapter_gone:
        return BleError(FailureKind::host_adapter_removed);
    case HostState::powered_off:
        return BleError(FailureKind::host_powered_off);
    case HostState::blocked:
        return BleError(FailureKind::host_blocked);
    }
    return failure;
}
