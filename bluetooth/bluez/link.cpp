// SPDX-License-Identifier: MIT
#include "bluetooth/bluez/link.h"

#include "bluetooth/bluez/adapter_choice.h"
#include "bluetooth/bluez/bluez_call.h"
#include "bluetooth/bluez/classic_pairing.h"
#include "bluetooth/bluez/discovery.h"
#include "bluetooth/bluez/object_view.h"
#include "bluetooth/bluez/unit_sharing.h"
#include "tasks/pause.h"
#include "tasks/plumbing.h"
#include "tasks/trace.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

// BlueZ gives up on an ATT request after 30 s; so do we, a little later, so a silent unit cannot
// hold a task.
constexpr auto gatt_limit = 35s;
constexpr auto disconnect_limit = 10s;
// Between two attempts to connect, so that an attempt that still holds the device can end.
constexpr auto retry_pause = 250ms;
// How long the services may come after ServicesResolved.
constexpr auto tree_grace = 1s;

// Refusals of Connect that pass, tried again within the limit: a connection aborted on the radio,
// and an attempt refused while an earlier one still holds the device.
bool passes(const QDBusError &error)
{
    if (error.name() == QStringLiteral("org.bluez.Error.InProgress"))
        return true;
    return error.name() == QStringLiteral("org.bluez.Error.Failed")
        && (error.message() == QStringLiteral("le-connection-abort-by-local")
            || error.message() == QStringLiteral("Operation already in progress"));
}

// Whether a change of Device1 announces the link down. BlueZ answers a call before it announces
// what the call changed, so the view may not show a link up yet that a Connect already made: only
// an announced change counts, never the view's state alone.
bool announces_down(const QString &interface, const QVariantMap &changed)
{
    return interface == device_interface && changed.contains(QStringLiteral("Connected"))
        && !changed.value(QStringLiteral("Connected")).toBool();
}

// BlueZ no longer holds the object: the device was dropped, or bluetoothd restarted.
bool object_gone(const QDBusError &error)
{
    return error.name() == QStringLiteral("org.freedesktop.DBus.Error.UnknownObject")
        || error.name() == QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
}

// The bus or BlueZ gave no answer in time.
bool no_reply(const QDBusError &error)
{
    return error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout
        || error.type() == QDBusError::TimedOut;
}

// BlueZ answers Disconnect once the link is down, but announces Connected false only after the
// answer; until then a new Connect would join the link that is going.
constexpr auto announce_limit = 2s;

// Asks BlueZ to disconnect the device without waiting, and tells the sharing once BlueZ shows the
// link down (or the answer or the announcement never came).
void release_in_background(BluezObjectView &view, const std::weak_ptr<UnitSharing> &sharing, const QString &address,
                           const QString &device_path)
{
    auto *release = new QObject(&view);
    view.attend_device_while(device_path, release);
    const auto done = [release, sharing, address] {
        if (release->property("done").toBool())
            return;
        release->setProperty("done", true);
        if (const auto alive = sharing.lock())
            alive->released(address);
        release->deleteLater();
    };
    auto *watcher = new QDBusPendingCallWatcher(
        bluez_call(device_path, device_interface, QStringLiteral("Disconnect"), {}, disconnect_limit), release);
    // Down once BlueZ announces it (before or after its answer); the view's Connected false alone may
    // be left from before this link. Without the announcement, the unit is free announce_limit after
    // the answer.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, release,
                     [release, done] { QTimer::singleShot(announce_limit, release, done); });
    QObject::connect(&view, &BluezObjectView::properties_changed, release,
                     [done, device_path](const QString &path, const QString &interface, const QVariantMap &changed) {
                         if (path == device_path && announces_down(interface, changed))
                             done();
                     });
    QObject::connect(&view, &BluezObjectView::bluez_restarted, release, done);
}

} // namespace

// What the steps of one open() share: the unit, the one limit of the whole attempt and the failure
// that running out of it is.
struct BluezLink::Opening
{
    const QString &address;
    const QDeadlineTimer deadline;
    const BleError no_connection;
    const BleError no_services = BleError(FailureKind::no_services);
};

BluezLink::BluezLink(BluezObjectView &view, std::shared_ptr<UnitSharing> sharing, const QString &address,
                     const QString &device_path)
    : sharing_holder_(std::move(sharing)), sharing_(*sharing_holder_), view_(view), address_(address),
      device_path_(device_path), context_(std::make_unique<QObject>())
{
    sharing_.join(address_, this);
    QObject::connect(&view_, &BluezObjectView::properties_changed, context_.get(),
                     [this](const QString &path, const QString &interface, const QVariantMap &changed,
                            const QStringList &) { on_properties_changed(path, interface, changed); });
    QObject::connect(&view_, &BluezObjectView::bluez_restarted, context_.get(), [this] {
        lost_ = true;
        bluez_gone_ = true;
    });
}

BluezLink::~BluezLink()
{
    context_.reset();
    const bool last = leave_unit();
    if (!last || lost_ || !(connected_ || device_connected()))
        return;
    // Released without waiting: another delivery of this program still on the unit takes it down in
    // the end; otherwise the disconnect is asked for now, and the sharing learns when it is through.
    sharing_.releasing(address_);
    qCDebug(trace_link) << address_ << ": disconnecting (released)";
    release_in_background(view_, sharing_holder_, address_, device_path_);
}

bool BluezLink::leave_unit()
{
    if (!left_) {
        left_ = true;
        last_user_ = sharing_.leave(address_, this);
    }
    return last_user_;
}

bool BluezLink::device_connected() const
{
    return view_.properties(device_path_, device_interface).value(QStringLiteral("Connected")).toBool();
}

void BluezLink::on_properties_changed(const QString &path, const QString &interface, const QVariantMap &changed)
{
    if (path == device_path_ && announces_down(interface, changed)) {
        lost_ = true;
        down_announced_ = true;
        return;
    }
    // A notification (or the echo of a read) is a change of the characteristic's Value.
    if (interface != characteristic_interface || !changed.contains(QStringLiteral("Value")))
        return;
    const auto uuid = characteristic_uuids_.constFind(path);
    if (uuid != characteristic_uuids_.cend())
        sharing_.changed(address_, *uuid, changed.value(QStringLiteral("Value")).toByteArray(), this);
}

QCoro::Task<std::unique_ptr<BleLink>> BluezLink::open(BluezObjectView &view, QString address,
                                                      std::chrono::milliseconds limit, BluezDiscovery &discovery,
                                                      std::shared_ptr<UnitSharing> sharing, QString &adapter_path,
                                                      ServicesSettled settled)
{
    const Opening opening{address, QDeadlineTimer(limit),
                          BleError(FailureKind::connect_timeout,
                                   {{QStringLiteral("seconds"), QString::number(double(limit.count()) / 1000.0)}})};
    qCDebug(trace_link) << address << ": opening, limit" << limit.count() << "ms";
    // Another link of this program to the unit that is being made or taken down first settles:
    // BlueZ refuses a second Connect while one is under way, and subscriptions on a link it takes down.
    const std::chrono::milliseconds settle_limit = remaining(opening.deadline);
    const bool unit_free = co_await sharing->wait_settled(address, settle_limit);
    if (!unit_free)
        throw opening.no_connection;
    sharing->connecting(address);
    const auto announce_connected = qScopeGuard([&sharing, &address] { sharing->connected(address); });

    const BluezObjectView::Look look = co_await view.look(remaining(opening.deadline));
    if (look.error.isValid())
        throw bluez_failure(FailureKind::platform, look.error);
    adapter_path = adapter_for_device(view.objects(), address);
    if (adapter_path.isEmpty())
        throw BleError(FailureKind::host_no_adapter);

    std::unique_ptr<BluezLink> link(new BluezLink(view, sharing, address, device_path(adapter_path, address)));
    link->attention_ = co_await view.attend_device(link->device_path_, remaining(opening.deadline));
    co_await link->connect_device(opening, discovery);
    co_await link->await_services(opening);
    co_await link->await_tree(opening, settled);
    std::unique_ptr<BleLink> opened = std::move(link);
    co_return opened;
}

QCoro::Task<> BluezLink::reach_unit(const Opening &opening, BluezDiscovery &discovery)
{
    if (!view_.properties(device_path_, device_interface).isEmpty())
        co_return;
    qCDebug(trace_link) << address_ << ": not held by BlueZ; looking for it";
    const std::chrono::milliseconds limit = remaining(opening.deadline);
    const bool found = co_await discovery.find(device_path_, limit);
    if (!found)
        throw BleError(FailureKind::not_found, {{QStringLiteral("address"), address_}});
}

QCoro::Task<> BluezLink::connect_device(const Opening &opening, BluezDiscovery &discovery)
{
    co_await reach_unit(opening, discovery);
    while (opening.deadline.remainingTime() > 0) {
        // The limit is kept by a precise timer: the bus's own may fire early, and a limit is a promise.
        QDBusError refused;
        const auto wire = [](Outcome &) { /* the start settles the outcome */ };
        const auto start = [this, &refused, &opening](Outcome &answered) {
            const std::chrono::milliseconds bus_limit = remaining(opening.deadline) + disconnect_limit;
            auto *watcher = new QDBusPendingCallWatcher(
                bluez_call(device_path_, device_interface, QStringLiteral("Connect"), {}, bus_limit), &answered);
            QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &answered, [watcher, &refused, &answered] {
                if (watcher->isError()) {
                    refused = watcher->error();
                    answered.fail(bluez_failure(FailureKind::platform, refused));
                } else {
                    answered.succeed();
                }
            });
        };
        const std::chrono::milliseconds limit = remaining(opening.deadline);
        const Attempt<void> made = co_await attempt_operation<void>(wire, start, limit, opening.no_connection);
        if (!made.failure) {
            connected_ = true;
            co_return;
        }
        if (!refused.isValid())
            break; // out of time
        qCDebug(trace_link) << address_ << ": BlueZ refused Connect:" << refused.name() << refused.message();
        if (opening.deadline.hasExpired())
            break;
        if (object_gone(refused)) {
            // Dropped since it was last heard: looked for again within the same limit.
            co_await reach_unit(opening, discovery);
            continue;
        }
        if (!passes(refused)) {
            const BleError explained = co_await classic_or(*made.failure);
            throw explained;
        }
        const std::chrono::milliseconds pause =
            std::min<std::chrono::milliseconds>(retry_pause, remaining(opening.deadline));
        co_await pause_for(pause);
    }
    // Out of time: an attempt that BlueZ may still be making is called off, and the unit counts as
    // being released until BlueZ is through with it.
    qCDebug(trace_link) << address_ << ": no connection in time; calling the attempt off";
    sharing_.releasing(address_);
    release_in_background(view_, sharing_holder_, address_, device_path_);
    lost_ = true; // nothing left for the destructor to release
    throw opening.no_connection;
}

QCoro::Task<> BluezLink::await_services(const Opening &opening)
{
    const auto resolved = [this] {
        return view_.properties(device_path_, device_interface).value(QStringLiteral("ServicesResolved")).toBool();
    };
    const auto wire = [this, &resolved](Outcome &done) {
        QObject::connect(
            &view_, &BluezObjectView::properties_changed, &done,
            [this, &done, &resolved](const QString &path, const QString &interface, const QVariantMap &changed) {
                if (path != device_path_)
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
    const std::chrono::milliseconds limit = remaining(opening.deadline);
    const Attempt<void> waited = co_await attempt_operation<void>(wire, check, limit, opening.no_services);
    if (waited.failure && waited.failure->kind() == FailureKind::link_lost) {
        const BleError explained = co_await classic_or(*waited.failure);
        throw explained;
    }
    if (waited.failure)
        throw *waited.failure;
    // BlueZ may have taken the classic link of a unit paired for sound: no GATT service then, or only
    // those it keeps from an earlier LE link, which no call reaches.
    const bool classic = co_await paired_over_classic_only(view_, device_path_);
    if (classic)
        throw BleError(FailureKind::paired_over_classic);
}

QCoro::Task<BleError> BluezLink::classic_or(const BleError &failure)
{
    const BleError kept = failure; // before the first wait: the caller's may not outlive it
    const bool classic = co_await paired_over_classic_only(view_, device_path_);
    if (classic)
        qCDebug(trace_link) << address_ << ": paired over classic Bluetooth only; no GATT service reached";
    co_return classic ? BleError(FailureKind::paired_over_classic) : kept;
}

QCoro::Task<> BluezLink::await_tree(const Opening &opening, ServicesSettled settled)
{
    read_tree();
    if (settled == nullptr || settled(tree_))
        co_return;
    // bluetoothd sends its announcements in batches, one object's after another's: ServicesResolved
    // may come before the services themselves (seen on the bed after its adapter came back on). The
    // tree is read again as they come, until it holds what the caller looks up, for a short while.
    const auto wire = [this, settled](Outcome &done) {
        QObject::connect(&view_, &BluezObjectView::interfaces_added, &done,
                         [this, settled, &done](const QString &path) {
                             if (!path.startsWith(device_path_ + u'/'))
                                 return;
                             read_tree();
                             if (settled(tree_))
                                 done.succeed();
                         });
    };
    const auto nothing = [](Outcome &) { /* nothing to start: the tree comes by itself */ };
    const std::chrono::milliseconds limit =
        std::min<std::chrono::milliseconds>(tree_grace, remaining(opening.deadline));
    const BleError unsettled(FailureKind::no_services);
    const Attempt<void> waited = co_await attempt_operation<void>(wire, nothing, limit, unsettled);
    // A unit without what the caller looks up goes on with the tree it has.
    (void)waited;
    qCDebug(trace_link) << address_ << ": tree" << (waited.failure ? "as it stands" : "complete") << "after waiting";
}

void BluezLink::read_tree()
{
    tree_.clear();
    characteristic_paths_.clear();
    characteristic_uuids_.clear();
    // BlueZ names services and characteristics by their handles, so the tree's order (by path) is the
    // unit's own; a characteristic's path lies under its service's.
    const QString below = device_path_ + u'/';
    const ObjectMap &objects = view_.objects();
    for (auto it = objects.upperBound(QDBusObjectPath(device_path_)); it != objects.cend(); ++it) {
        const QString path = it.key().path();
        if (!path.startsWith(below))
            break;
        const auto service = it.value().constFind(service_interface);
        if (service != it.value().cend()) {
            tree_.append({service->value(QStringLiteral("UUID")).toString().toLower(), {}});
            continue;
        }
        const auto characteristic = it.value().constFind(characteristic_interface);
        if (characteristic == it.value().cend() || tree_.isEmpty())
            continue;
        const QString uuid = characteristic->value(QStringLiteral("UUID")).toString().toLower();
        tree_.last().characteristics.append({uuid, characteristic->value(QStringLiteral("Flags")).toStringList()});
        if (!characteristic_paths_.contains(uuid))
            characteristic_paths_.insert(uuid, path);
        characteristic_uuids_.insert(path, uuid);
    }
    qCDebug(trace_link) << address_ << ":" << tree_.size() << "service(s)";
}

std::optional<CharacteristicInfo> BluezLink::find_characteristic(const QString &uuid) const
{
    for (const ServiceInfo &service : tree_) {
        for (const CharacteristicInfo &c : service.characteristics) {
            if (c.uuid.compare(uuid, Qt::CaseInsensitive) == 0)
                return c;
        }
    }
    return std::nullopt;
}

QString BluezLink::characteristic_path(const QString &uuid) const
{
    const QString path = characteristic_paths_.value(uuid.toLower());
    if (path.isEmpty())
        throw BleError(FailureKind::no_characteristic, {{QStringLiteral("uuid"), uuid}});
    return path;
}

void BluezLink::watch_link(Outcome &outcome) const
{
    QObject::connect(&view_, &BluezObjectView::properties_changed, &outcome,
                     [this, &outcome](const QString &path, const QString &interface, const QVariantMap &changed) {
                         if (path == device_path_ && announces_down(interface, changed))
                             outcome.fail(BleError(FailureKind::link_lost));
                     });
    QObject::connect(&view_, &BluezObjectView::bluez_restarted, &outcome,
                     [&outcome] { outcome.fail(BleError(FailureKind::link_lost)); });
}

QCoro::Task<QByteArray> BluezLink::gatt_call(const QString &uuid, const QString &method, const QVariantList &arguments,
                                             FailureKind kind)
{
    if (lost_)
        throw BleError(FailureKind::link_lost);
    const QString path = characteristic_path(uuid);
    const auto wire = [this](Outcome &answered) { watch_link(answered); };
    const auto start = [&](Outcome &answered) {
        auto *watcher = new QDBusPendingCallWatcher(
            bluez_call(path, characteristic_interface, method, arguments, gatt_limit), &answered);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &answered, [&answered, watcher, kind] {
            const QDBusMessage reply = watcher->reply();
            if (reply.type() != QDBusMessage::ErrorMessage) {
                const QList<QVariant> values = reply.arguments();
                answered.succeed(values.isEmpty() ? QByteArray() : values.constFirst().toByteArray());
                return;
            }
            const QDBusError error(reply);
            if (no_reply(error))
                answered.fail(BleError(FailureKind::no_answer));
            else if (object_gone(error))
                answered.fail(BleError(FailureKind::link_lost));
            else
                answered.fail(bluez_failure(kind, error));
        });
    };
    const BleError no_answer(FailureKind::no_answer);
    const QByteArray value = co_await operate<QByteArray>(wire, start, gatt_limit, no_answer);
    co_return value;
}

QCoro::Task<> BluezLink::take_turn(const QString &uuid)
{
    const bool taken = co_await sharing_.take_turn(address_, uuid, gatt_limit);
    if (!taken)
        throw BleError(FailureKind::no_answer);
    // The link may have gone while another delivery's operation ran.
    if (lost_) {
        sharing_.end_turn(address_, uuid);
        throw BleError(FailureKind::link_lost);
    }
}

QCoro::Task<> BluezLink::subscribe(const QString &uuid, ValueHandler on_value)
{
    const QString path = characteristic_path(uuid);
    // BlueZ keeps one notification session per program: a second delivery on the unit joins it.
    const bool joined = sharing_.others_listen(address_, uuid, this);
    // Listening from the start: a notification may come before BlueZ confirms the subscription.
    sharing_.listen(address_, uuid, this, std::move(on_value));
    if (joined) {
        qCDebug(trace_link) << address_ << ": joining the subscription to" << uuid;
        co_return;
    }
    qCDebug(trace_link) << address_ << ": subscribing to" << uuid;
    const QString method = QStringLiteral("StartNotify");
    const QVariantList none;
    const Attempt<QByteArray> started =
        co_await attempted([&] { return gatt_call(uuid, method, none, FailureKind::descriptor_write_failed); });
    if (started.failure) {
        sharing_.stop_listening(address_, uuid, this);
        throw *started.failure;
    }
}

QCoro::Task<> BluezLink::unsubscribe(const QString &uuid)
{
    // The subscription ends with the last listener of this program, which hears what the unit sends
    // until BlueZ confirms the end.
    if (sharing_.others_listen(address_, uuid, this)) {
        qCDebug(trace_link) << address_ << ": leaving" << uuid << "to the other listener(s)";
        sharing_.stop_listening(address_, uuid, this);
        co_return;
    }
    qCDebug(trace_link) << address_ << ": ending the subscription to" << uuid;
    const QString method = QStringLiteral("StopNotify");
    const QVariantList none;
    const Attempt<QByteArray> ended =
        co_await attempted([&] { return gatt_call(uuid, method, none, FailureKind::descriptor_write_failed); });
    sharing_.stop_listening(address_, uuid, this);
    if (ended.failure)
        throw *ended.failure;
}

QCoro::Task<> BluezLink::write(const QString &uuid, const QByteArray &value, bool with_response)
{
    (void)characteristic_path(uuid);
    co_await take_turn(uuid);
    const auto turn_over = qScopeGuard([this, &uuid] { sharing_.end_turn(address_, uuid); });
    qCDebug(trace_link) << address_ << ": writing" << value.size() << "byte(s) to" << uuid
                        << (with_response ? "with response" : "without response");
    const QString method = QStringLiteral("WriteValue");
    const QVariantMap options{
        {QStringLiteral("type"), with_response ? QStringLiteral("request") : QStringLiteral("command")}};
    const QVariantList arguments{value, options};
    const Attempt<QByteArray> written =
        co_await attempted([&] { return gatt_call(uuid, method, arguments, FailureKind::write_failed); });
    if (written.failure)
        throw *written.failure;
}

QCoro::Task<QByteArray> BluezLink::read(const QString &uuid)
{
    (void)characteristic_path(uuid);
    co_await take_turn(uuid);
    const auto turn_over = qScopeGuard([this, &uuid] { sharing_.end_turn(address_, uuid); });
    qCDebug(trace_link) << address_ << ": reading" << uuid;
    const QString key = uuid.toLower();
    const QString method = QStringLiteral("ReadValue");
    const QVariantList arguments{QVariantMap()};
    // BlueZ announces the value read as a change of Value, which no listener must take for a notification.
    sharing_.begin_read(address_, key);
    const Attempt<QByteArray> read =
        co_await attempted([&] { return gatt_call(uuid, method, arguments, FailureKind::read_failed); });
    sharing_.end_read(address_, key, read.failure ? std::nullopt : std::optional<QByteArray>(read.value));
    if (read.failure)
        throw *read.failure;
    co_return read.value;
}

QCoro::Task<> BluezLink::disconnect()
{
    // Another delivery of this program still on the unit keeps the link; the last one releases it.
    if (!leave_unit()) {
        qCDebug(trace_link) << address_ << ": another delivery keeps the link";
        co_return;
    }
    // With bluetoothd gone there is nobody to release the link: that is a failure of its own.
    if (bluez_gone_)
        throw BleError(FailureKind::link_lost);
    if (lost_ || !(connected_ || device_connected()))
        co_return;
    qCDebug(trace_link) << address_ << ": disconnecting";
    sharing_.releasing(address_);
    const auto announce_released = qScopeGuard([this] { sharing_.released(address_); });
    // bluetoothd answers once the link is down, after its own disconnect timer.
    QDBusPendingCall call =
        bluez_call(device_path_, device_interface, QStringLiteral("Disconnect"), {}, disconnect_limit);
    co_await call;
    lost_ = true;
    if (!call.isError()) {
        // Down once BlueZ announces it, just after its answer: the view's Connected false may be left
        // from before this link, and an announcement still to come would end the next one.
        const auto wire = [this](Outcome &down) {
            QObject::connect(&view_, &BluezObjectView::properties_changed, &down, [this, &down] {
                if (down_announced_)
                    down.succeed();
            });
            QObject::connect(&view_, &BluezObjectView::bluez_restarted, &down, [&down] { down.succeed(); });
        };
        const auto check = [this](Outcome &down) {
            if (down_announced_)
                down.succeed();
        };
        const BleError not_announced(FailureKind::no_disconnect);
        const Attempt<void> announced = co_await attempt_operation<void>(wire, check, announce_limit, not_announced);
        (void)announced;
        co_return;
    }
    const QDBusError error = call.error();
    if (no_reply(error))
        throw BleError(FailureKind::no_disconnect);
    throw bluez_failure(FailureKind::platform, error);
}
