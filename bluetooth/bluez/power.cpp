// SPDX-License-Identifier: MIT
#include "bluetooth/bluez/power.h"

#include "bluetooth/bluez/adapter_choice.h"
#include "bluetooth/bluez/bluez_call.h"
#include "bluetooth/bluez/bluez_error.h"
#include "bluetooth/bluez/object_view.h"
#include "tasks/plumbing.h"
#include "tasks/trace.h"

#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDeadlineTimer>

namespace {

// The whole switch, BlueZ's answer and its announcement of the new state together. bluetoothd answers
// once the controller is up, which takes well under a second where nothing is wrong.
constexpr std::chrono::milliseconds power_limit{5000};

bool powered(const BluezObjectView &view, const QString &adapter)
{
    return view.properties(adapter, adapter_interface).value(bluez_property::powered).toBool();
}

// A refusal as the user is told of it: what holds the adapter off, and so what to do.
BleError refusal(const QDBusError &error)
{
    switch (refusal_of(error)) {
    case BluezRefusal::blocked:
        return BleError(FailureKind::power_blocked);
    case BluezRefusal::access_denied:
    case BluezRefusal::not_authorized:
        return BleError(FailureKind::power_denied);
    case BluezRefusal::no_reply:
        return BleError(FailureKind::power_no_answer);
    default:
        return bluez_failure(FailureKind::platform, error);
    }
}

} // namespace

QCoro::Task<> power_on_adapter_in_use(BluezObjectView &view)
{
    const QDeadlineTimer deadline(power_limit);
    const BluezObjectView::Look look = co_await view.look(power_limit);
    if (look.error.isValid()) {
        const BleError refused = refusal(look.error);
        throw refused;
    }
    const QString adapter = adapter_to_use(view.objects());
    if (adapter.isEmpty())
        throw BleError(FailureKind::host_no_adapter);
    if (powered(view, adapter))
        co_return;
    // Where bluetoothd shows rfkill holding the adapter off, asking would only be refused.
    if (view.properties(adapter, adapter_interface).value(bluez_property::power_state).toString()
        == bluez_value::power_off_blocked)
        throw BleError(FailureKind::power_blocked);

    qCDebug(trace_link) << "switching" << adapter << "on";
    const std::chrono::milliseconds limit = std::max(remaining(deadline), std::chrono::milliseconds(1));
    const BleError no_answer(FailureKind::power_no_answer);
    // Done once the view shows the adapter powered: BlueZ may announce it before or after its answer.
    const auto wire = [&view, adapter](Outcome &done) {
        QObject::connect(&view, &BluezObjectView::properties_changed, &done,
                         [&view, adapter, &done](const QString &path, const QString &interface) {
                             if (path == adapter && interface == adapter_interface && powered(view, adapter))
                                 done.succeed();
                         });
        QObject::connect(&view, &BluezObjectView::bluez_restarted, &done,
                         [&done] { done.fail(BleError(FailureKind::power_no_answer)); });
    };
    const auto start = [&view, adapter, limit](Outcome &done) {
        const QVariantList arguments{adapter_interface, bluez_property::powered,
                                     QVariant::fromValue(QDBusVariant(true))};
        auto *watcher = new QDBusPendingCallWatcher(
            bluez_call(adapter, properties_interface, bluez_method::set, arguments, limit), &done);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &done, [&view, adapter, &done, watcher] {
            if (watcher->isError())
                done.fail(refusal(watcher->error()));
            else if (powered(view, adapter))
                done.succeed();
        });
    };
    co_await operate<void>(wire, start, limit, no_answer);
    qCDebug(trace_link) << adapter << "is on";
}
