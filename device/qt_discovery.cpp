// SPDX-License-Identifier: MIT
#include "device/qt_discovery.h"

#include "device/gatt_names.h"
#include "device/plumbing.h"
#include "device/tracked_objects.h"

#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QTimer>

using namespace std::chrono_literals;

namespace {
// Bounds a wait should the discovery never report back.
constexpr auto discovery_grace = 10s;
// How long a stopped agent may take to say it has stopped.
constexpr auto retire_limit = 10s;
} // namespace

SharedDiscovery::SharedDiscovery() = default;

SharedDiscovery::~SharedDiscovery()
{
    if (agent_)
        retire(agent_.release());
}

void SharedDiscovery::retire(QBluetoothDeviceDiscoveryAgent *agent)
{
    // Qt's BlueZ agent stops asynchronously and only then takes its entry out of Qt's process-wide
    // record of discoveries. Deleted before that, it leaves the entry behind, and every later agent
    // then misses the end of its discovery (an unplugged adapter goes unreported). So a stopped
    // agent lives until it says it has stopped, or for a while should it never say so.
    // Cut off at once, whatever thread this runs on (the owner may be going away); the agent itself
    // is stopped on its own thread.
    QObject::disconnect(agent, nullptr, nullptr, nullptr);
    QMetaObject::invokeMethod(agent, [agent] {
        if (!agent->isActive()) {
            agent->deleteLater();
            return;
        }
        QObject::connect(agent, &QBluetoothDeviceDiscoveryAgent::canceled, agent, &QObject::deleteLater);
        QObject::connect(agent, &QBluetoothDeviceDiscoveryAgent::finished, agent, &QObject::deleteLater);
        QObject::connect(agent, &QBluetoothDeviceDiscoveryAgent::errorOccurred, agent, &QObject::deleteLater);
        QTimer::singleShot(retire_limit, agent, &QObject::deleteLater);
        agent->stop();
    });
}

SharedDiscovery::ListenerHandle SharedDiscovery::join(std::function<void(const QBluetoothDeviceInfo &)> heard,
                                                      std::function<void(const BleError &)> failed)
{
    auto listener = std::make_shared<Listener>(Listener{std::move(heard), std::move(failed)});
    listeners_.push_back(listener);
    if (!agent_)
        start_agent();
    return listener;
}

void SharedDiscovery::start_agent()
{
    agent_ = std::make_unique<QBluetoothDeviceDiscoveryAgent>();
    QBluetoothDeviceDiscoveryAgent *agent = agent_.get();
    track_bluetooth_object(agent, BluetoothObject::discovery_agent);
    // No time limit: it runs until the last listener leaves.
    agent->setLowEnergyDiscoveryTimeout(0);
    QObject::connect(agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, agent,
                     [this](const QBluetoothDeviceInfo &info) { report(info); });
    QObject::connect(agent, &QBluetoothDeviceDiscoveryAgent::deviceUpdated, agent,
                     [this](const QBluetoothDeviceInfo &info, QBluetoothDeviceInfo::Fields fields) {
                         if (fields.testFlag(QBluetoothDeviceInfo::Field::RSSI))
                             report(info);
                     });
    QObject::connect(agent, &QBluetoothDeviceDiscoveryAgent::errorOccurred, agent,
                     [this](QBluetoothDeviceDiscoveryAgent::Error error) { fail(discovery_error(error, !starting_)); });
    // Ended without being stopped (BlueZ ended it): those still listening get a new one.
    QObject::connect(agent, &QBluetoothDeviceDiscoveryAgent::finished, agent, [this] {
        retire(agent_.release());
        if (!listeners_.empty())
            start_agent();
    });
    {
        // Qt reports a discovery that cannot start inside start(); an error after it is about the
        // adapter the discovery runs on.
        const QScopedValueRollback<bool> starting(starting_, true);
        agent->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
    }
    if (agent_.get() == agent && agent->error() != QBluetoothDeviceDiscoveryAgent::NoError)
        fail(discovery_error(agent->error(), false));
}

void SharedDiscovery::leave(const ListenerHandle &listener)
{
    if (!listener)
        return;
    listener->active = false;
    listeners_.remove(listener);
    if (listeners_.empty() && agent_)
        retire(agent_.release());
}

void SharedDiscovery::report(const QBluetoothDeviceInfo &info)
{
    // Telling one listener may end its wait and make others leave: go through a copy, and skip
    // whoever left meanwhile.
    const std::list<ListenerHandle> listeners = listeners_;
    for (const ListenerHandle &listener : listeners) {
        if (listener->active)
            listener->heard(info);
    }
}

void SharedDiscovery::fail(const BleError &error)
{
    // A failed discovery is over for everyone; the next listener starts a new one.
    if (agent_)
        retire(agent_.release());
    const std::list<ListenerHandle> listeners = listeners_;
    for (const ListenerHandle &listener : listeners) {
        if (listener->active)
            listener->failed(error);
    }
}

QCoro::Task<QList<QBluetoothDeviceInfo>> SharedDiscovery::listen(std::chrono::milliseconds duration)
{
    QList<QBluetoothDeviceInfo> heard;
    QHash<QString, qsizetype> index;
    const auto add = [&](const QBluetoothDeviceInfo &info) {
        const QString key = info.address().isNull() ? info.deviceUuid().toString() : info.address().toString();
        const auto found = index.constFind(key);
        if (found != index.cend()) {
            heard[*found] = info;
            return;
        }
        index.insert(key, heard.size());
        heard.append(info);
    };
    // BlueZ announces a strength once per change, so what the running discovery heard before this
    // listener came is not announced again.
    if (agent_) {
        for (const QBluetoothDeviceInfo &info : agent_->discoveredDevices()) {
            if (info.rssi() != 0)
                add(info);
        }
    }
    QTimer period;
    period.setTimerType(Qt::PreciseTimer);
    period.setSingleShot(true);
    ListenerHandle listener;
    const auto leave_at_end = qScopeGuard([this, &listener] { leave(listener); });
    const auto wire = [&](Outcome &finished) {
        listener = join(add, [&finished](const BleError &error) { finished.fail(error); });
        QObject::connect(&period, &QTimer::timeout, &finished, [&finished] { finished.succeed(); });
    };
    const auto start = [&period, duration](Outcome &) { period.start(duration); };
    const BleError unfinished(FailureKind::discovery_unfinished);
    const std::chrono::milliseconds limit = duration + discovery_grace;
    co_await operate<void>(wire, start, limit, unfinished);
    co_return heard;
}

QCoro::Task<bool> SharedDiscovery::find(const QBluetoothAddress &address, std::chrono::milliseconds limit)
{
    ListenerHandle listener;
    const auto leave_at_end = qScopeGuard([this, &listener] { leave(listener); });
    const auto wire = [&](Outcome &found) {
        listener = join(
            [&found, &address](const QBluetoothDeviceInfo &info) {
                if (info.address() == address)
                    found.succeed();
            },
            [&found](const BleError &error) { found.fail(error); });
    };
    // The running discovery may have heard it already.
    const auto start = [this, &address](Outcome &found) {
        if (!agent_)
            return;
        for (const QBluetoothDeviceInfo &info : agent_->discoveredDevices()) {
            if (info.address() == address)
                found.succeed();
        }
    };
    const BleError not_heard(FailureKind::not_found);
    const Attempt<void> search = co_await attempt_operation<void>(wire, start, limit, not_heard);
    if (search.failure && search.failure->kind() == FailureKind::not_found)
        co_return false;
    if (search.failure)
        throw *search.failure;
    co_return true;
}
