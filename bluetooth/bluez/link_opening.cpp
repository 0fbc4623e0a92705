// SPDX-License-Identifier: MIT
#include "bluetooth/bluez/link_opening.h"

#include "bluetooth/bluez/bluez_call.h"
#include "bluetooth/bluez/bluez_error.h"
#include "bluetooth/bluez/classic_pairing.h"
#include "bluetooth/bluez/discovery.h"
#include "bluetooth/bluez/object_view.h"
#include "bluetooth/bluez/unit_connection.h"
#include "tasks/pause.h"
#include "tasks/plumbing.h"
#include "tasks/trace.h"

#include <QDBusPendingCallWatcher>

using namespace std::chrono_literals;

namespace {

// Between two attempts to connect, so that an attempt that still holds the device can end.
constexpr auto retry_pause = 250ms;
// How long the services may come after ServicesResolved.
constexpr auto tree_grace = 1s;

// Refusals of Connect that pass, tried again within the limit: a connection aborted on the radio,
// and an attempt refused while an earlier one still holds the device.
bool passes(const QDBusError &error)
{
    const BluezRefusal refusal = refusal_of(error);
    return refusal == BluezRefusal::in_progress || refusal == BluezRefusal::connect_aborted
        || refusal == BluezRefusal::busy;
}

} // namespace

LinkOpening::LinkOpening(BluezObjectView &view, std::shared_ptr<UnitConnection> unit, BluezDiscovery &discovery,
                         const QString &address, std::chrono::milliseconds limit)
    : view_(view), unit_(std::move(unit)), discovery_(discovery), address_(address), deadline_(limit),
      no_connection_(FailureKind::connect_timeout,
                     {{QStringLiteral("seconds"), QString::number(double(limit.count()) / 1000.0)}})
{ }

std::chrono::milliseconds LinkOpening::left() const
{
    return remaining(deadline_);
}

QCoro::Task<> LinkOpening::reach_unit()
{
    if (!view_.properties(unit_->device_path(), device_interface).isEmpty())
        co_return;
    qCDebug(trace_link) << address_ << ": not held by BlueZ; looking for it";
    const std::chrono::milliseconds limit = remaining(deadline_);
    const bool found = co_await discovery_.find(unit_->device_path(), limit);
    if (!found)
        throw BleError(FailureKind::not_found, {{QStringLiteral("address"), address_}});
}

QCoro::Task<> LinkOpening::connect_device()
{
    co_await reach_unit();
    while (deadline_.remainingTime() > 0) {
        // The limit is kept by a precise timer: the bus's own may fire early, and a limit is a promise.
        QDBusError refused;
        const auto wire = [](Outcome &) { /* the start settles the outcome */ };
        const auto start = [this, &refused](Outcome &answered) {
            const std::chrono::milliseconds bus_limit = remaining(deadline_) + disconnect_limit;
            auto *watcher = new QDBusPendingCallWatcher(
                bluez_call(unit_->device_path(), device_interface, bluez_method::connect, {}, bus_limit), &answered);
            QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &answered, [watcher, &refused, &answered] {
                if (watcher->isError()) {
                    refused = watcher->error();
                    answered.fail(bluez_failure(FailureKind::platform, refused));
                } else {
                    answered.succeed();
                }
            });
        };
        const std::chrono::milliseconds limit = remaining(deadline_);
        const Attempt<void> made = co_await attempt_operation<void>(wire, start, limit, no_connection_);
        if (!made.failure) {
            answered_ = true;
            co_return;
        }
        if (!refused.isValid())
            break; // out of time
        qCDebug(trace_link) << address_ << ": BlueZ refused Connect:" << refused.name() << refused.message();
        if (deadline_.hasExpired())
            break;
        if (refusal_of(refused) == BluezRefusal::object_gone) {
            // Dropped since it was last heard: looked for again within the same limit.
            co_await reach_unit();
            continue;
        }
        if (!passes(refused)) {
            const BleError explained = co_await classic_or(*made.failure);
            throw explained;
        }
        const std::chrono::milliseconds pause = std::min<std::chrono::milliseconds>(retry_pause, remaining(deadline_));
        co_await pause_for(pause);
    }
    // Out of time: an attempt that BlueZ may still be making is called off, and the unit counts as
    // being released until BlueZ is through with it.
    qCDebug(trace_link) << address_ << ": no connection in time; calling the attempt off";
    unit_->release_in_background();
    called_off_ = true;
    throw no_connection_;
}

QCoro::Task<> LinkOpening::await_services()
{
    const auto resolved = [this] {
        return view_.properties(unit_->device_path(), device_interface)
            .value(bluez_property::services_resolved)
            .toBool();
    };
    const auto wire = [this, &resolved](Outcome &done) {
        QObject::connect(
            &view_, &BluezObjectView::properties_changed, &done,
            [this, &done, &resolved](const QString &path, const QString &interface, const QVariantMap &changed) {
                if (path != unit_->device_path())
                    return;
                if (announces_down(interface, changed))
                    done.fail(BleError(FailureKind::link_lost));
                else if (resolved())
                    done.succeed();
            });
        QObject::connect(&view_, &BluezObjectView::bluez_restarted, &done,
                         [&done] { done.fail(BleError(FailureKind::link_lost)); });
    };
    const auto check = [&resolved](Outcome &done) {
        if (resolved())
            done.succeed();
    };
    const std::chrono::milliseconds limit = remaining(deadline_);
    const Attempt<void> waited = co_await attempt_operation<void>(wire, check, limit, no_services_);
    if (waited.failure && waited.failure->kind() == FailureKind::link_lost) {
        const BleError explained = co_await classic_or(*waited.failure);
        throw explained;
    }
    if (waited.failure)
        throw *waited.failure;
    // BlueZ may have taken the classic link of a unit paired for sound: no GATT service then, or only
    // those it keeps from an earlier LE link, which no call reaches.
    const bool classic = co_await paired_over_classic_only(view_, unit_->device_path());
    if (classic)
        throw BleError(FailureKind::paired_over_classic);
}

QCoro::Task<BleError> LinkOpening::classic_or(const BleError &failure)
{
    const BleError kept = failure; // before the first wait: the caller's may not outlive it
    const bool classic = co_await paired_over_classic_only(view_, unit_->device_path());
    if (classic)
        qCDebug(trace_link) << address_ << ": paired over classic Bluetooth only; no GATT service reached";
    co_return classic ? BleError(FailureKind::paired_over_classic) : kept;
}

QCoro::Task<> LinkOpening::await_tree(ServicesSettled settled)
{
    unit_->read_tree(view_.objects());
    if (settled == nullptr || settled(unit_->tree()))
        co_return;
    // bluetoothd sends its announcements in batches, one object's after another's: ServicesResolved
    // may come before the services themselves (seen on the bed after its adapter came back on). The
    // tree is read again as they come, until it holds what the caller looks up, for a short while.
    const auto wire = [this, settled](Outcome &done) {
        QObject::connect(&view_, &BluezObjectView::interfaces_added, &done,
                         [this, settled, &done](const QString &path) {
                             if (!path.startsWith(unit_->device_path() + u'/'))
                                 return;
                             unit_->read_tree(view_.objects());
                             if (settled(unit_->tree()))
                                 done.succeed();
                         });
    };
    const auto nothing = [](Outcome &) { /* nothing to start: the tree comes by itself */ };
    const std::chrono::milliseconds limit = std::min<std::chrono::milliseconds>(tree_grace, remaining(deadline_));
    const BleError unsettled(FailureKind::no_services);
    const Attempt<void> waited = co_await attempt_operation<void>(wire, nothing, limit, unsettled);
    // A unit without what the caller looks up goes on with the tree it has.
    (void)waited;
    qCDebug(trace_link) << address_ << ": tree" << (waited.failure ? "as it stands" : "complete") << "after waiting";
}
