// SPDX-License-Identifier: MIT
#include "device/qt_link.h"

#include "device/bluez_connect.h"
#include "device/bluez_pairing.h"
#include "device/bluez_write.h"
#include "device/gatt_names.h"
#include "device/plumbing.h"
#include "device/qt_discovery.h"
#include "device/trace.h"
#include "device/tracked_objects.h"
#include "device/unit_sharing.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QDeadlineTimer>
#include <QLowEnergyDescriptor>
#include <QScopeGuard>
#include <QTimer>

using namespace std::chrono_literals;

// What the steps of one QtLink::open share: the unit, the adapter it is reached through, the one
// limit of the whole attempt and the failures that end it.
struct LinkOpening
{
    const QString &address;
    QBluetoothAddress &adapter;
    SharedDiscovery &discovery;
    const QDeadlineTimer deadline;
    const BleError no_connection;
    const BleError no_services = BleError(FailureKind::no_services);
};

namespace {

// BlueZ gives up on an ATT request after 30 s; so do we, so a silent device cannot hold a task.
constexpr auto gatt_limit = 30s;
constexpr auto disconnect_limit = 10s;

// Marks an operation whose outcome somebody awaits, for as long as it is in scope.
class Awaited
{
public:
    explicit Awaited(int &count) : count_(count) { ++count_; }
    ~Awaited() { --count_; }
    Awaited(const Awaited &) = delete;
    Awaited &operator=(const Awaited &) = delete;

private:
    int &count_;
};

std::chrono::milliseconds remaining(const QDeadlineTimer &deadline)
{
    return std::max(std::chrono::milliseconds(deadline.remainingTime()), 0ms);
}

// A controller for the LE unit at `address` that has started to connect through `adapter`. Qt looks
// up the default adapter on every controller made without one, at the cost of several D-Bus round
// trips, so the adapter is looked up once and kept; when the kept one is gone, it is looked up again.
QLowEnergyController *start_connecting(const QString &address, QBluetoothAddress &adapter)
{
    QBluetoothDeviceInfo info(QBluetoothAddress(address), QString(), 0);
    info.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
    const auto connect_through = [&info](const QBluetoothAddress &local) {
        auto *controller = QLowEnergyController::createCentral(info, local);
        controller->connectToDevice();
        return controller;
    };
    const bool kept = !adapter.isNull();
    if (!kept)
        adapter = QBluetoothLocalDevice().address();
    QLowEnergyController *controller = connect_through(adapter);
    if (kept && controller->error() == QLowEnergyController::InvalidBluetoothAdapterError) {
        delete controller;
        adapter = QBluetoothLocalDevice().address();
        controller = connect_through(adapter);
    }
    return controller;
}

// Until the connection that `controller` started is made, within the limit; its failure as a value.
// Qt may have ended the attempt already, or found the device connected by another program.
QCoro::Task<Attempt<void>> attempt_connection(QLowEnergyController *controller, const LinkOpening &opening)
{
    const auto wire = [controller](Outcome &connected) {
        QObject::connect(controller, &QLowEnergyController::connected, &connected,
                         [&connected] { connected.succeed(); });
        QObject::connect(controller, &QLowEnergyController::errorOccurred, &connected,
                         [&connected, controller] { connected.fail(controller_error(*controller)); });
        QObject::connect(controller, &QLowEnergyController::stateChanged, &connected,
                         [&connected, controller](QLowEnergyController::ControllerState state) {
                             if (state == QLowEnergyController::UnconnectedState)
                                 connected.fail(controller_error(*controller));
                         });
    };
    const auto settle_at_once = [controller](Outcome &connected) {
        if (controller->state() == QLowEnergyController::ConnectedState)
            connected.succeed();
        else if (controller->state() == QLowEnergyController::UnconnectedState)
            connected.fail(controller_error(*controller));
    };
    const std::chrono::milliseconds limit = remaining(opening.deadline);
    Attempt<void> made = co_await attempt_operation<void>(wire, settle_at_once, limit, opening.no_connection);
    co_return made;
}

// Whether BlueZ refused Qt's Connect, which Qt words as "Unknown Error" whatever the reason, with
// time left to ask BlueZ itself (on Linux).
bool refused_by_bluez(const QLowEnergyController &controller, const LinkOpening &opening)
{
#ifdef Q_OS_LINUX
    return controller.error() == QLowEnergyController::UnknownError && remaining(opening.deadline) > 0ms;
#else
    Q_UNUSED(controller);
    Q_UNUSED(opening);
    return false;
#endif
}

// Whether the unit is paired over classic Bluetooth only where BlueZ shows that: then its link
// reaches no GATT service and ends or stays empty.
QCoro::Task<bool> paired_over_classic(const LinkOpening &opening)
{
#ifdef Q_OS_LINUX
    const bool paired =
        co_await awaited([&] { return paired_over_classic_only(opening.adapter, QBluetoothAddress(opening.address)); });
    if (!paired)
        co_return false;
    qCDebug(trace_link) << opening.address << ": paired over classic Bluetooth only; no GATT service reached";
    co_return true;
#else
    Q_UNUSED(opening);
    co_return false;
#endif
}

// `failure` as it is, or the unit paired over classic Bluetooth only (see paired_over_classic).
QCoro::Task<BleError> classic_or(const BleError &failure, const LinkOpening &opening)
{
    const BleError kept = failure; // before the first wait: the caller's may not outlive it
    const bool classic = co_await paired_over_classic(opening);
    co_return classic ? BleError(FailureKind::paired_over_classic) : kept;
}

// BlueZ may have taken the classic link of a unit paired for sound: no GATT service then, or only
// those it keeps from an earlier LE link, which no call reaches.
QCoro::Task<> check_not_paired_for_sound(const LinkOpening &opening)
{
    const bool classic = co_await paired_over_classic(opening);
    if (classic)
        throw BleError(FailureKind::paired_over_classic);
}

} // namespace

QtLink::QtLink(std::shared_ptr<UnitSharing> sharing, const QString &address)
    : sharing_holder_(std::move(sharing)), sharing_(*sharing_holder_), address_(address)
{
    sharing_.join(address_, this);
}

void QtLink::adopt(QLowEnergyController *controller)
{
    track_bluetooth_object(controller, BluetoothObject::controller);
    // An earlier controller whose attempt failed goes.
    if (controller_ != nullptr) {
        QObject::disconnect(controller_, nullptr, nullptr, nullptr);
        controller_->deleteLater();
    }
    controller_ = controller;
    QObject::connect(controller_, &QLowEnergyController::disconnected, controller_, [this] { lost_ = true; });
}

bool QtLink::leave_unit()
{
    if (!left_) {
        left_ = true;
        last_user_ = sharing_.leave(address_, this);
    }
    return last_user_;
}

QtLink::~QtLink()
{
    const bool last = leave_unit();
    service_objects_.clear();
    QLowEnergyController *controller = controller_;
    if (controller == nullptr)
        return;
    QObject::disconnect(controller, nullptr, nullptr, nullptr);
    if (controller->state() == QLowEnergyController::UnconnectedState) {
        controller->deleteLater();
        return;
    }
    // Released without waiting: the controller goes once the link is down. Another delivery of this
    // program still on the unit takes it down in the end; otherwise ask for the disconnect now (and
    // let the controller go after a while, should the answer never come).
    const std::weak_ptr<UnitSharing> sharing = sharing_holder_;
    const QString address = address_;
    QObject::connect(controller, &QLowEnergyController::stateChanged, controller,
                     [controller, sharing, address, last](QLowEnergyController::ControllerState state) {
                         if (state != QLowEnergyController::UnconnectedState)
                             return;
                         if (const auto alive = sharing.lock(); last && alive)
                             alive->released(address);
                         controller->deleteLater();
                     });
    if (!last)
        return;
    sharing_.releasing(address_);
    QObject::connect(controller, &QObject::destroyed, controller, [sharing, address] {
        if (const auto alive = sharing.lock())
            alive->released(address);
    });
    QTimer::singleShot(disconnect_limit, controller, &QObject::deleteLater);
    controller->disconnectFromDevice();
}

QCoro::Task<std::unique_ptr<BleLink>> QtLink::open(const QString &address, std::chrono::milliseconds limit,
                                                   QBluetoothAddress &adapter, SharedDiscovery &discovery,
                                                   const std::shared_ptr<UnitSharing> &sharing, ServicesSettled settled)
{
    const LinkOpening opening{address, adapter, discovery, QDeadlineTimer(limit),
                              BleError(FailureKind::connect_timeout,
                                       {{QStringLiteral("seconds"), QString::number(double(limit.count()) / 1000.0)}})};
    // Another link of this program to the unit that is being made or taken down first settles: Qt
    // joins a connection that BlueZ reports, and BlueZ refuses subscriptions on one it takes down
    // and a second Connect while one is under way.
    qCDebug(trace_link) << address << ": opening, limit" << limit.count() << "ms";
    const std::chrono::milliseconds settle_limit = remaining(opening.deadline);
    const bool others_settled = co_await sharing->wait_settled(address, settle_limit);
    if (!others_settled)
        throw opening.no_connection;
    // From here on the link holds its place on the unit and releases it on every way out.
    std::unique_ptr<QtLink> link(new QtLink(sharing, address));
    // Until this link is made and its services known, or the attempt is over.
    sharing->connecting(address);
    const auto connect_settled = qScopeGuard([&sharing, &address] { sharing->connected(address); });
    co_await link->make_connection(opening);
    const QList<QBluetoothUuid> service_uuids = co_await link->discover_services(opening);
    co_await link->discover_details(opening, service_uuids, settled);
    co_await check_not_paired_for_sound(opening);
    co_return link;
}

QCoro::Task<> QtLink::make_connection(const LinkOpening &opening)
{
    co_await reach_unit(opening);
    const Attempt<void> made = co_await attempt_connection(controller_, opening);
    if (made.failure && refused_by_bluez(*controller_, opening))
        co_await retry_through_bluez(opening);
    else if (made.failure)
        throw *made.failure;
    qCDebug(trace_link) << opening.address << ": connected through" << opening.adapter.toString();
    // Qt reports the link up as soon as BlueZ does, and gone again if BlueZ's Connect then fails (as
    // it does when it took the classic link of a unit paired for sound and found no profile to start).
    if (controller_->state() == QLowEnergyController::UnconnectedState) {
        const BleError link_lost(FailureKind::link_lost);
        const BleError explained = co_await classic_or(link_lost, opening);
        throw explained;
    }
}

QCoro::Task<> QtLink::reach_unit(const LinkOpening &opening)
{
    QLowEnergyController *controller = start_connecting(opening.address, opening.adapter);
    // Qt connects only to a device that BlueZ holds, and BlueZ forgets a device it has not heard for
    // a while (30 s by default) or since it was last connected. A unit that still advertises is
    // looked for and connected to, within the same limit.
    if (controller->error() == QLowEnergyController::UnknownRemoteDeviceError) {
        qCDebug(trace_link) << opening.address << ": BlueZ does not hold the unit; looking for it";
        delete controller;
        const QBluetoothAddress wanted(opening.address);
        const std::chrono::milliseconds search_limit = remaining(opening.deadline);
        const bool found = co_await opening.discovery.find(wanted, search_limit);
        if (!found)
            throw BleError(FailureKind::not_found, {{QStringLiteral("address"), opening.address}});
        controller = start_connecting(opening.address, opening.adapter);
    }
    adopt(controller);
}

QCoro::Task<> QtLink::retry_through_bluez(const LinkOpening &opening)
{
    // Asked again beside Qt, BlueZ says why it refused, and a refusal that passes is tried again in
    // the limit.
    qCDebug(trace_link) << opening.address << ": Qt's connect failed; connecting through BlueZ";
    const Attempt<bool> retried = co_await attempted(
        [&] { return connect_through_bluez(opening.adapter, QBluetoothAddress(opening.address), opening.deadline); });
    if (retried.failure) {
        const BleError explained = co_await classic_or(*retried.failure, opening);
        throw explained;
    }
    if (!retried.value)
        throw opening.no_connection;
    // Qt joins the link that BlueZ now holds.
    adopt(start_connecting(opening.address, opening.adapter));
    const Attempt<void> joined = co_await attempt_connection(controller_, opening);
    if (joined.failure)
        throw *joined.failure;
}

QCoro::Task<QList<QBluetoothUuid>> QtLink::discover_services(const LinkOpening &opening)
{
    QList<QBluetoothUuid> service_uuids; // in the order the platform reports them
    QLowEnergyController *controller = controller_;
    const auto wire = [this, controller, &service_uuids](Outcome &discovered) {
        QObject::connect(controller, &QLowEnergyController::serviceDiscovered, &discovered,
                         [&service_uuids](const QBluetoothUuid &uuid) {
                             if (!service_uuids.contains(uuid))
                                 service_uuids.append(uuid);
                         });
        QObject::connect(controller, &QLowEnergyController::discoveryFinished, &discovered,
                         [&discovered] { discovered.succeed(); });
        watch(discovered, nullptr);
    };
    const auto start = [controller](Outcome &discovered) {
        controller->discoverServices();
        if (controller->state() == QLowEnergyController::DiscoveredState)
            discovered.succeed();
        else if (controller->state() == QLowEnergyController::UnconnectedState)
            discovered.fail(BleError(FailureKind::link_lost));
    };
    const std::chrono::milliseconds limit = remaining(opening.deadline);
    const Attempt<void> discovered = co_await attempt_operation<void>(wire, start, limit, opening.no_services);
    if (discovered.failure && discovered.failure->kind() == FailureKind::link_lost) {
        const BleError explained = co_await classic_or(*discovered.failure, opening);
        throw explained;
    }
    if (discovered.failure)
        throw *discovered.failure;
    if (service_uuids.isEmpty())
        service_uuids = controller->services();
    qCDebug(trace_link) << opening.address << ":" << service_uuids.size() << "service(s)";
    co_return service_uuids;
}

QCoro::Task<> QtLink::discover_details(const LinkOpening &opening, const QList<QBluetoothUuid> &service_uuids,
                                       ServicesSettled settled)
{
    for (const QBluetoothUuid &uuid : service_uuids) {
        std::unique_ptr<QLowEnergyService> service(controller_->createServiceObject(uuid));
        if (!service)
            continue;
        track_bluetooth_object(service.get(), BluetoothObject::service);
        co_await discover_details_of(opening, service.get());
        keep_service(uuid, std::move(service));
        if (settled != nullptr && settled(tree_))
            break;
    }
}

QCoro::Task<> QtLink::discover_details_of(const LinkOpening &opening, QLowEnergyService *service)
{
    const auto wire = [this, service](Outcome &details) {
        QObject::connect(service, &QLowEnergyService::stateChanged, &details,
                         [&details](QLowEnergyService::ServiceState state) {
                             if (state == QLowEnergyService::RemoteServiceDiscovered)
                                 details.succeed();
                         });
        watch(details, service);
    };
    const auto start = [service](Outcome &details) {
        service->discoverDetails(QLowEnergyService::SkipValueDiscovery);
        if (service->state() == QLowEnergyService::RemoteServiceDiscovered)
            details.succeed();
    };
    const std::chrono::milliseconds limit = remaining(opening.deadline);
    co_await operate<void>(wire, start, limit, opening.no_services);
}

void QtLink::keep_service(const QBluetoothUuid &uuid, std::unique_ptr<QLowEnergyService> service)
{
    ServiceInfo info{uuid_text(uuid), {}};
    for (const QLowEnergyCharacteristic &c : service->characteristics())
        info.characteristics.append({uuid_text(c.uuid()), property_names(c.properties())});
    tree_.append(info);
    qCDebug(trace_link) << address_ << ": service" << info.uuid << "with" << info.characteristics.size()
                        << "characteristic(s)";
    QObject::connect(
        service.get(), &QLowEnergyService::characteristicChanged, service.get(),
        [this](const QLowEnergyCharacteristic &c, const QByteArray &value) { dispatch(uuid_text(c.uuid()), value); });
    // Failures of a write without response have no caller waiting; keep the first one.
    QObject::connect(service.get(), &QLowEnergyService::errorOccurred, service.get(),
                     [this](QLowEnergyService::ServiceError error) {
                         if (awaited_operations_ == 0 && !deferred_error_)
                             deferred_error_ = service_error(error);
                     });
    service_objects_.push_back(std::move(service));
}

void QtLink::dispatch(const QString &uuid, const QByteArray &value)
{
    sharing_.changed(address_, uuid, value, this);
}

void QtLink::watch(Outcome &outcome, QLowEnergyService *service) const
{
    QObject::connect(controller_, &QLowEnergyController::disconnected, &outcome,
                     [&outcome] { outcome.fail(BleError(FailureKind::link_lost)); });
    QObject::connect(controller_, &QLowEnergyController::errorOccurred, &outcome,
                     [&outcome, this] { outcome.fail(controller_error(*controller_)); });
    if (service != nullptr) {
        QObject::connect(service, &QLowEnergyService::errorOccurred, &outcome,
                         [&outcome](QLowEnergyService::ServiceError error) { outcome.fail(service_error(error)); });
    }
}

void QtLink::raise_deferred_error()
{
    if (lost_)
        throw BleError(FailureKind::link_lost);
    if (deferred_error_) {
        const BleError error = *deferred_error_;
        deferred_error_.reset();
        throw error;
    }
}

std::optional<CharacteristicInfo> QtLink::find_characteristic(const QString &uuid) const
{
    for (const ServiceInfo &service : tree_) {
        for (const CharacteristicInfo &c : service.characteristics) {
            if (c.uuid.compare(uuid, Qt::CaseInsensitive) == 0)
                return c;
        }
    }
    return std::nullopt;
}

QtLink::Found QtLink::locate(const QString &uuid) const
{
    const QBluetoothUuid wanted(uuid);
    for (const auto &service : service_objects_) {
        const QLowEnergyCharacteristic c = service->characteristic(wanted);
        if (c.isValid())
            return {service.get(), c};
    }
    throw BleError(FailureKind::no_characteristic, {{QStringLiteral("uuid"), uuid}});
}

QCoro::Task<> QtLink::take_turn(const QString &uuid)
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

QCoro::Task<> QtLink::set_notifications(const QString &uuid, bool on)
{
    raise_deferred_error();
    const Found found = locate(uuid);
    co_await take_turn(uuid);
    const auto turn_over = qScopeGuard([this, &uuid] { sharing_.end_turn(address_, uuid); });
    const QLowEnergyDescriptor cccd = found.characteristic.clientCharacteristicConfiguration();
    if (!cccd.isValid())
        throw BleError(FailureKind::no_notification_descriptor, {{QStringLiteral("uuid"), uuid}});
    QByteArray value = QByteArray::fromHex("0000");
    if (on) {
        const bool notify = found.characteristic.properties().testFlag(QLowEnergyCharacteristic::Notify);
        value = QByteArray::fromHex(notify ? "0100" : "0200");
    }
    const auto wire = [this, &found, &cccd](Outcome &written) {
        QObject::connect(found.service, &QLowEnergyService::descriptorWritten, &written,
                         [&written, &cccd](const QLowEnergyDescriptor &d) {
                             if (d == cccd)
                                 written.succeed();
                         });
        watch(written, found.service);
    };
    const auto start = [&found, &cccd, &value](Outcome &) { found.service->writeDescriptor(cccd, value); };
    const Awaited counted(awaited_operations_);
    const BleError no_answer(FailureKind::no_answer);
    co_await operate<void>(wire, start, gatt_limit, no_answer);
}

QCoro::Task<> QtLink::subscribe(const QString &uuid, ValueHandler on_value)
{
    // Listening from the start: a notification may come before BlueZ confirms the subscription.
    sharing_.listen(address_, uuid, this, std::move(on_value));
    qCDebug(trace_link) << address_ << ": subscribing to" << uuid;
    const Attempt<void> subscribed = co_await attempted([&] { return set_notifications(uuid, true); });
    if (subscribed.failure) {
        sharing_.stop_listening(address_, uuid, this);
        throw *subscribed.failure;
    }
}

QCoro::Task<> QtLink::unsubscribe(const QString &uuid)
{
    // BlueZ keeps one subscription for all of this program: it ends with the last listener, which
    // hears what the unit sends until BlueZ confirms the end.
    if (sharing_.others_listen(address_, uuid, this)) {
        qCDebug(trace_link) << address_ << ": leaving" << uuid << "to the other listener(s)";
        sharing_.stop_listening(address_, uuid, this);
        co_return;
    }
    qCDebug(trace_link) << address_ << ": ending the subscription to" << uuid;
    const Attempt<void> ended = co_await attempted([&] { return set_notifications(uuid, false); });
    sharing_.stop_listening(address_, uuid, this);
    if (ended.failure)
        throw *ended.failure;
}

QCoro::Task<> QtLink::write(const QString &uuid, const QByteArray &value, bool with_response)
{
    raise_deferred_error();
    const Found found = locate(uuid);
    co_await take_turn(uuid);
    const auto turn_over = qScopeGuard([this, &uuid] { sharing_.end_turn(address_, uuid); });
    qCDebug(trace_link) << address_ << ": writing" << value.size() << "byte(s) to" << uuid
                        << (with_response ? "with response" : "without response");
    if (!with_response) {
#ifdef Q_OS_LINUX
        // Qt confirms nothing for a write without response and reports its failure only later; on
        // BlueZ the call is made beside Qt, so its outcome belongs to this command.
        if (!bluez_writer_)
            bluez_writer_ = std::make_unique<BluezWriter>(controller_->localAddress(), controller_->remoteAddress());
        co_await bluez_writer_->write_without_response(uuid, value);
#else
        found.service->writeCharacteristic(found.characteristic, value, QLowEnergyService::WriteWithoutResponse);
#endif
        co_return;
    }
    const auto wire = [this, &found](Outcome &written) {
        QObject::connect(found.service, &QLowEnergyService::characteristicWritten, &written,
                         [&written, &found](const QLowEnergyCharacteristic &c) {
                             if (c == found.characteristic)
                                 written.succeed();
                         });
        watch(written, found.service);
    };
    const auto start = [&found, &value](Outcome &) {
        found.service->writeCharacteristic(found.characteristic, value, QLowEnergyService::WriteWithResponse);
    };
    const Awaited counted(awaited_operations_);
    const BleError no_answer(FailureKind::no_answer);
    co_await operate<void>(wire, start, gatt_limit, no_answer);
}

QCoro::Task<QByteArray> QtLink::read(const QString &uuid)
{
    raise_deferred_error();
    const Found found = locate(uuid);
    co_await take_turn(uuid);
    const auto turn_over = qScopeGuard([this, &uuid] { sharing_.end_turn(address_, uuid); });
    const auto wire = [this, &found](Outcome &read) {
        QObject::connect(found.service, &QLowEnergyService::characteristicRead, &read,
                         [&read, &found](const QLowEnergyCharacteristic &c, const QByteArray &value) {
                             if (c == found.characteristic)
                                 read.succeed(value);
                         });
        watch(read, found.service);
    };
    const auto start = [&found](Outcome &) { found.service->readCharacteristic(found.characteristic); };
    const QString key = uuid_text(found.characteristic.uuid());
    qCDebug(trace_link) << address_ << ": reading" << uuid;
    sharing_.begin_read(address_, key);
    const Awaited counted(awaited_operations_);
    const BleError no_answer(FailureKind::no_answer);
    const Attempt<QByteArray> read = co_await attempt_operation<QByteArray>(wire, start, gatt_limit, no_answer);
    sharing_.end_read(address_, key, read.failure ? std::nullopt : std::optional<QByteArray>(read.value));
    if (read.failure)
        throw *read.failure;
    co_return read.value;
}

QCoro::Task<> QtLink::disconnect()
{
    // Another delivery of this program still on the unit keeps the link; the last one releases it.
    if (!leave_unit()) {
        qCDebug(trace_link) << address_ << ": another delivery keeps the link";
        co_return;
    }
    if (controller_->state() == QLowEnergyController::UnconnectedState)
        co_return;
    qCDebug(trace_link) << address_ << ": disconnecting";
    sharing_.releasing(address_);
    const auto announce_released = qScopeGuard([this] { sharing_.released(address_); });
    QLowEnergyController *controller = controller_;
    const auto wire = [controller](Outcome &closed) {
        QObject::connect(controller, &QLowEnergyController::errorOccurred, &closed,
                         [&closed, controller] { closed.fail(controller_error(*controller)); });
        QObject::connect(controller, &QLowEnergyController::stateChanged, &closed,
                         [&closed](QLowEnergyController::ControllerState state) {
                             if (state == QLowEnergyController::UnconnectedState)
                                 closed.succeed();
                         });
    };
    const auto start = [controller](Outcome &closed) {
        controller->disconnectFromDevice();
        if (controller->state() == QLowEnergyController::UnconnectedState)
            closed.succeed();
    };
    const BleError no_disconnect(FailureKind::no_disconnect);
    co_await operate<void>(wire, start, disconnect_limit, no_disconnect);
}
