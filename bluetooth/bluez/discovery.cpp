// SPDX-License-Identifier: MIT
#include "bluetooth/bluez/discovery.h"

#include "bluetooth/bluez/adapter_choice.h"
#include "bluetooth/bluez/bluez_call.h"
#include "bluetooth/bluez/bluez_error.h"
#include "bluetooth/bluez/heard_device.h"
#include "tasks/plumbing.h"
#include "tasks/trace.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QHash>
#include <QScopeGuard>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

// bluetoothd answers a discovery call at once; a longer silence is a failure of its own.
constexpr auto call_limit = 10s;
// A start or stop under way that never ends does not hold a listener longer than this.
constexpr auto settle_limit = 15s;

bool is_device_of(const QString &path, const QString &adapter)
{
    return path.startsWith(adapter + bluez_value::device_path_part) && path.count(u'/') == adapter.count(u'/') + 1;
}

// Each device of one adapter heard while a scan listens, with its properties as last seen: a device
// that BlueZ drops before the time is up (bluetoothd restarted, say) keeps what it showed.
class HeardDevices final
{
public:
    HeardDevices(const BluezObjectView &view, QString adapter) : view_(view), adapter_(std::move(adapter)) { }

    // The devices BlueZ holds already.
    void hear_present()
    {
        for (auto it = view_.objects().cbegin(); it != view_.objects().cend(); ++it) {
            if (is_device_of(it.key().path(), adapter_))
                hear(it.key().path());
        }
    }

    // From now on, until this goes: each device that comes, and each change of one. A change of a
    // device heard is kept too: its name may come after its strength.
    void follow()
    {
        QObject::connect(&view_, &BluezObjectView::interfaces_added, &context_,
                         [this](const QString &path, const InterfaceMap &) {
                             if (is_device_of(path, adapter_))
                                 hear(path);
                         });
        QObject::connect(&view_, &BluezObjectView::properties_changed, &context_,
                         [this](const QString &path, const QString &interface, const QVariantMap &) {
                             if (interface == device_interface && is_device_of(path, adapter_))
                                 hear(path);
                         });
    }

    // Each device once, in the order first heard, with what BlueZ holds of it now.
    [[nodiscard]] QList<DiscoveredDevice> devices() const
    {
        QList<DiscoveredDevice> devices;
        for (const QString &path : order_)
            devices.append(heard_device(view_.properties(path, device_interface), heard_.value(path)));
        return devices;
    }

private:
    void hear(const QString &path)
    {
        const QVariantMap device = view_.properties(path, device_interface);
        if (!is_heard(device))
            return;
        if (!heard_.contains(path))
            order_.append(path);
        heard_.insert(path, device);
    }

    const BluezObjectView &view_;
    const QString adapter_;
    QList<QString> order_;
    QHash<QString, QVariantMap> heard_;
    // Receives the view's changes while this lives.
    QObject context_;
};

} // namespace

BluezDiscovery::BluezDiscovery(BluezObjectView &view) : view_(view)
{
    QObject::connect(&view_, &BluezObjectView::properties_changed, this, &BluezDiscovery::on_properties_changed);
    QObject::connect(&view_, &BluezObjectView::interfaces_removed, this, &BluezDiscovery::on_interfaces_removed);
    // bluetoothd went away or came back: no discovery of ours runs there now.
    QObject::connect(&view_, &BluezObjectView::bluez_restarted, this, [this] {
        if (state_ == State::running)
            state_ = State::idle;
    });
}

BluezDiscovery::~BluezDiscovery()
{
    if (state_ == State::running)
        (void)bluez_call(adapter_, adapter_interface, bluez_method::stop_discovery, {}, call_limit);
}

void BluezDiscovery::on_properties_changed(const QString &path, const QString &interface, const QVariantMap &changed)
{
    // Switched off, the adapter ends every discovery on it.
    if (path == adapter_ && interface == adapter_interface && state_ == State::running
        && changed.contains(bluez_property::discovering) && !changed.value(bluez_property::discovering).toBool())
        state_ = State::idle;
}

void BluezDiscovery::on_interfaces_removed(const QString &path, const QStringList &interfaces)
{
    if (path != adapter_ || !interfaces.contains(adapter_interface))
        return;
    if (state_ == State::running)
        state_ = State::idle;
    Q_EMIT adapter_lost();
}

QCoro::Task<> BluezDiscovery::join()
{
    const BleError out_of_time(FailureKind::discovery_unfinished);
    for (;;) {
        if (state_ == State::running) {
            ++users_;
            co_return;
        }
        if (state_ == State::idle) {
            state_ = State::starting;
            const Attempt<void> started = co_await attempted([&] { return start(); });
            state_ = started.failure ? State::idle : State::running;
            Q_EMIT settled();
            if (started.failure)
                throw *started.failure;
            ++users_;
            co_return;
        }
        // Another task's start or stop is on its way.
        const auto wire = [this](Outcome &done) {
            QObject::connect(this, &BluezDiscovery::settled, &done, [&done] { done.succeed(); });
        };
        const auto nothing = [](Outcome &) { /* nothing to start: it is on its way */ };
        co_await operate<void>(wire, nothing, settle_limit, out_of_time);
    }
}

void BluezDiscovery::leave()
{
    users_ = std::max(users_ - 1, 0);
    if (users_ == 0 && state_ == State::running)
        stop();
}

QCoro::Task<> BluezDiscovery::start()
{
    const BluezObjectView::Look look = co_await view_.look(call_limit);
    if (look.error.isValid())
        throw bluez_failure(FailureKind::discovery_failed, look.error);
    adapter_ = adapter_to_use(view_.objects());
    if (adapter_.isEmpty())
        throw BleError(FailureKind::host_no_adapter);
    qCDebug(trace_link) << "starting LE discovery on" << adapter_;
    const QVariantMap le_only{{bluez_value::filter_transport, bluez_value::transport_le}};
    QDBusPendingCall filter =
        bluez_call(adapter_, adapter_interface, bluez_method::set_discovery_filter, {le_only}, call_limit);
    co_await filter;
    if (filter.isError())
        throw bluez_failure(FailureKind::discovery_failed, filter.error());
    QDBusPendingCall started = bluez_call(adapter_, adapter_interface, bluez_method::start_discovery, {}, call_limit);
    co_await started;
    // "In progress": this program's session still runs (its stop is not through yet).
    if (started.isError() && refusal_of(started.error()) != BluezRefusal::in_progress)
        throw bluez_failure(FailureKind::discovery_failed, started.error());
}

void BluezDiscovery::stop()
{
    state_ = State::stopping;
    qCDebug(trace_link) << "stopping LE discovery on" << adapter_;
    auto *watcher = new QDBusPendingCallWatcher(
        bluez_call(adapter_, adapter_interface, bluez_method::stop_discovery, {}, call_limit), this);
    // Whatever BlueZ answers (no discovery left after a restart, say), the session is over.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        if (state_ == State::stopping)
            state_ = State::idle;
        Q_EMIT settled();
    });
}

QCoro::Task<QList<DiscoveredDevice>> BluezDiscovery::listen(std::chrono::milliseconds duration)
{
    // Every device's changes from now until the list is made; what was not heard before is asked
    // for once, by the start's look or by the one below when the discovery already ran.
    const BluezObjectView::Attention attention = view_.attend_every_device();
    co_await join();
    const auto leave_at_end = qScopeGuard([this] { leave(); });
    const QString adapter = adapter_;
    const BluezObjectView::Look look = co_await view_.look(call_limit);
    if (look.error.isValid())
        throw bluez_failure(FailureKind::discovery_failed, look.error);
    HeardDevices heard(view_, adapter);
    heard.hear_present();
    heard.follow();
    co_await listen_for(duration);
    QList<DiscoveredDevice> devices = heard.devices();
    co_return devices;
}

QCoro::Task<> BluezDiscovery::listen_for(std::chrono::milliseconds duration)
{
    QTimer period;
    period.setTimerType(Qt::PreciseTimer);
    period.setSingleShot(true);
    const auto wire = [&](Outcome &finished) {
        QObject::connect(&period, &QTimer::timeout, &finished, [&finished] { finished.succeed(); });
        QObject::connect(this, &BluezDiscovery::adapter_lost, &finished,
                         [&finished] { finished.fail(BleError(FailureKind::host_adapter_error)); });
    };
    const auto begin = [&period, duration](Outcome &) { period.start(duration); };
    const BleError unfinished(FailureKind::discovery_unfinished);
    const std::chrono::milliseconds limit = duration + settle_limit;
    co_await operate<void>(wire, begin, limit, unfinished);
}

QCoro::Task<bool> BluezDiscovery::find(QString device_path, std::chrono::milliseconds limit)
{
    // Only whether BlueZ holds the device counts here, which the objects that come and go tell: its
    // properties are the caller's to attend to (a delivery's unit does).
    if (!view_.properties(device_path, device_interface).isEmpty())
        co_return true;
    co_await join();
    const auto leave_at_end = qScopeGuard([this] { leave(); });
    const auto wire = [&](Outcome &found) {
        QObject::connect(&view_, &BluezObjectView::interfaces_added, &found,
                         [&found, &device_path](const QString &path, const InterfaceMap &interfaces) {
                             if (path == device_path && interfaces.contains(device_interface))
                                 found.succeed();
                         });
        QObject::connect(this, &BluezDiscovery::adapter_lost, &found,
                         [&found] { found.fail(BleError(FailureKind::host_adapter_error)); });
    };
    // The discovery may have brought it meanwhile.
    const auto check = [&](Outcome &found) {
        if (!view_.properties(device_path, device_interface).isEmpty())
            found.succeed();
    };
    const BleError not_heard(FailureKind::not_found);
    const Attempt<void> search = co_await attempt_operation<void>(wire, check, limit, not_heard);
    if (search.failure && search.failure->kind() == FailureKind::not_found)
        co_return false;
    if (search.failure)
        throw *search.failure;
    co_return true;
}
