// SPDX-License-Identifier: MIT
#include "bluetooth/bluez/link.h"

#include "bluetooth/bluez/adapter_choice.h"
#include "bluetooth/bluez/bluez_call.h"
#include "bluetooth/bluez/bluez_error.h"
#include "bluetooth/bluez/link_opening.h"
#include "bluetooth/bluez/object_view.h"
#include "bluetooth/bluez/unit_connections.h"
#include "tasks/plumbing.h"
#include "tasks/trace.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QScopeGuard>
#include <algorithm>

using namespace std::chrono_literals;

namespace {

// BlueZ gives up on an ATT request after 30 s; so do we, a little later, so a silent unit cannot
// hold a task.
constexpr auto gatt_limit = 35s;
// The bus or BlueZ gave no answer in time.
bool no_reply(const QDBusError &error)
{
    return refusal_of(error) == BluezRefusal::no_reply;
}

} // namespace

BluezLink::BluezLink(BluezObjectView &view, std::shared_ptr<UnitConnection> unit, const QString &address)
    : view_(view), unit_(std::move(unit)), address_(address), device_path_(unit_->device_path())
{
    unit_->join(this, [this](UnitConnection::Down down) { on_down(down); });
}

BluezLink::~BluezLink()
{
    unit_->forget(this);
    const bool last = leave_unit();
    if (!last || nothing_to_release())
        return;
    // Released without waiting: another delivery of this program still on the unit takes it down in
    // the end; otherwise the disconnect is asked for now, and the unit learns when it is through.
    qCDebug(trace_link) << address_ << ": disconnecting (released)";
    unit_->release_in_background();
}

bool BluezLink::leave_unit()
{
    if (place_ == Place::seated)
        place_ = unit_->leave(this) ? Place::left_last : Place::left;
    return place_ == Place::left_last;
}

void BluezLink::reach(Life life)
{
    life_ = std::max(life_, life);
}

bool BluezLink::nothing_to_release() const
{
    return lost() || (life_ == Life::unanswered && !device_connected());
}

void BluezLink::on_down(UnitConnection::Down down)
{
    if (down == UnitConnection::Down::announced) {
        down_announced_ = true;
        reach(Life::lost);
    } else {
        reach(Life::bluez_gone);
    }
}

bool BluezLink::device_connected() const
{
    return view_.properties(device_path_, device_interface).value(bluez_property::connected).toBool();
}

QCoro::Task<std::unique_ptr<BleLink>> BluezLink::open(BluezObjectView &view, QString address,
                                                      std::chrono::milliseconds limit, BluezDiscovery &discovery,
                                                      UnitConnections &units, QString &adapter_path,
                                                      ServicesSettled settled)
{
    qCDebug(trace_link) << address << ": opening, limit" << limit.count() << "ms";
    const std::shared_ptr<UnitConnection> unit = units.of(address);
    LinkOpening opening(view, unit, discovery, address, limit);
    // Another link of this program to the unit that is being made or taken down first settles:
    // BlueZ refuses a second Connect while one is under way, and subscriptions on a link it takes down.
    const std::chrono::milliseconds settle_limit = opening.left();
    const bool unit_free = co_await unit->wait_settled(settle_limit);
    if (!unit_free)
        throw opening.no_connection();
    unit->connecting();
    const auto announce_connected = qScopeGuard([&unit] { unit->connected(); });

    const BluezObjectView::Look look = co_await view.look(opening.left());
    if (look.error.isValid())
        throw bluez_failure(FailureKind::platform, look.error);
    adapter_path = adapter_for_device(view.objects(), address);
    if (adapter_path.isEmpty())
        throw BleError(FailureKind::host_no_adapter);

    // Seats already on the unit hold its link through the adapter they took; a new one sits down there.
    if (!unit->has_seats())
        unit->set_device_path(device_path(adapter_path, address));
    co_await unit->attend_device(opening.left());
    std::unique_ptr<BluezLink> link(new BluezLink(view, unit, address));
    const Attempt<void> made = co_await attempted([&] { return opening.connect_device(); });
    // An attempt called off is being released already: nothing left for the link to release.
    if (opening.called_off())
        link->reach(Life::lost);
    else if (opening.answered())
        link->reach(Life::up);
    if (made.failure)
        throw *made.failure;
    co_await opening.await_services();
    co_await opening.await_tree(settled);
    std::unique_ptr<BleLink> opened = std::move(link);
    co_return opened;
}

const ServiceTree &BluezLink::services() const
{
    return unit_->tree();
}

std::optional<CharacteristicInfo> BluezLink::find_characteristic(const QString &uuid) const
{
    for (const ServiceInfo &service : unit_->tree()) {
        for (const CharacteristicInfo &c : service.characteristics) {
            if (c.uuid.compare(uuid, Qt::CaseInsensitive) == 0)
                return c;
        }
    }
    return std::nullopt;
}

QString BluezLink::characteristic_path(const QString &uuid) const
{
    const QString path = unit_->characteristic_path(uuid);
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
    if (lost())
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
            else if (refusal_of(error) == BluezRefusal::object_gone)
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
    const bool taken = co_await unit_->take_turn(uuid, gatt_limit);
    if (!taken)
        throw BleError(FailureKind::no_answer);
    // The link may have gone while another delivery's operation ran.
    if (lost()) {
        unit_->end_turn(uuid);
        throw BleError(FailureKind::link_lost);
    }
}

QCoro::Task<> BluezLink::subscribe(const QString &uuid, ValueHandler on_value)
{
    const QString path = characteristic_path(uuid);
    // BlueZ keeps one notification session per program: a second delivery on the unit joins it.
    const bool joined = unit_->others_listen(uuid, this);
    // Listening from the start: a notification may come before BlueZ confirms the subscription.
    unit_->listen(uuid, this, std::move(on_value));
    if (joined) {
        qCDebug(trace_link) << address_ << ": joining the subscription to" << uuid;
        co_return;
    }
    qCDebug(trace_link) << address_ << ": subscribing to" << uuid;
    const QString method = bluez_method::start_notify;
    const QVariantList none;
    const Attempt<QByteArray> started =
        co_await attempted([&] { return gatt_call(uuid, method, none, FailureKind::descriptor_write_failed); });
    if (started.failure) {
        unit_->stop_listening(uuid, this);
        throw *started.failure;
    }
}

QCoro::Task<> BluezLink::unsubscribe(const QString &uuid)
{
    // The subscription ends with the last listener of this program, which hears what the unit sends
    // until BlueZ confirms the end.
    if (unit_->others_listen(uuid, this)) {
        qCDebug(trace_link) << address_ << ": leaving" << uuid << "to the other listener(s)";
        unit_->stop_listening(uuid, this);
        co_return;
    }
    qCDebug(trace_link) << address_ << ": ending the subscription to" << uuid;
    const QString method = bluez_method::stop_notify;
    const QVariantList none;
    const Attempt<QByteArray> ended =
        co_await attempted([&] { return gatt_call(uuid, method, none, FailureKind::descriptor_write_failed); });
    unit_->stop_listening(uuid, this);
    if (ended.failure)
        throw *ended.failure;
}

QCoro::Task<> BluezLink::write(const QString &uuid, const QByteArray &value, bool with_response)
{
    (void)characteristic_path(uuid);
    co_await take_turn(uuid);
    const auto turn_over = qScopeGuard([this, &uuid] { unit_->end_turn(uuid); });
    qCDebug(trace_link) << address_ << ": writing" << value.size() << "byte(s) to" << uuid
                        << (with_response ? "with response" : "without response");
    const QString method = bluez_method::write_value;
    const QVariantMap options{
        {bluez_value::write_type, with_response ? bluez_value::write_request : bluez_value::write_command}};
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
    const auto turn_over = qScopeGuard([this, &uuid] { unit_->end_turn(uuid); });
    qCDebug(trace_link) << address_ << ": reading" << uuid;
    const QString key = uuid.toLower();
    const QString method = bluez_method::read_value;
    const QVariantList arguments{QVariantMap()};
    // BlueZ announces the value read as a change of Value, which no listener must take for a notification.
    unit_->begin_read(key);
    const Attempt<QByteArray> read =
        co_await attempted([&] { return gatt_call(uuid, method, arguments, FailureKind::read_failed); });
    unit_->end_read(key, read.failure ? std::nullopt : std::optional<QByteArray>(read.value));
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
    if (life_ == Life::bluez_gone)
        throw BleError(FailureKind::link_lost);
    if (nothing_to_release())
        co_return;
    qCDebug(trace_link) << address_ << ": disconnecting";
    unit_->releasing();
    const auto announce_released = qScopeGuard([this] { unit_->released(); });
    // bluetoothd answers once the link is down, after its own disconnect timer.
    QDBusPendingCall call = bluez_call(device_path_, device_interface, bluez_method::disconnect, {}, disconnect_limit);
    co_await call;
    reach(Life::lost);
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
