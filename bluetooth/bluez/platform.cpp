// SPDX-License-Identifier: MIT
#include "bluetooth/bluez/platform.h"

#include "bluetooth/bluez/discovery.h"
#include "bluetooth/bluez/host_state.h"
#include "bluetooth/bluez/link.h"
#include "bluetooth/bluez/object_view.h"
#include "bluetooth/bluez/power.h"
#include "bluetooth/bluez/unit_connections.h"
#include "tasks/plumbing.h"

namespace {

// Throws `failure`, if any, as the user is told of it: a failed call says little of this computer's
// own Bluetooth, so BlueZ's objects are read once an operation has failed (never on the way to
// success).
QCoro::Task<> rethrow_explained(BluezObjectView &view, const std::optional<BleError> &failure,
                                const QString &adapter_path, bool adapter_in_use = true)
{
    if (!failure)
        co_return;
    const BleError kept = *failure;
    const QString adapter = adapter_path;
    const HostState state = co_await awaited([&] { return read_host_state(view, adapter); });
    const BleError error = explain_failure(kept, state, adapter_in_use);
    throw error;
}

// A connected link whose failures are explained: a link that drops or a call that fails may be this
// computer's adapter switched off or pulled out.
class ExplainedLink final : public BleLink
{
public:
    ExplainedLink(BluezObjectView &view, std::unique_ptr<BleLink> link, const QString &adapter_path)
        : view_(view), link_(std::move(link)), adapter_(adapter_path)
    { }

    [[nodiscard]] const ServiceTree &services() const override { return link_->services(); }
    [[nodiscard]] std::optional<CharacteristicInfo> find_characteristic(const QString &uuid) const override
    {
        return link_->find_characteristic(uuid);
    }
    QCoro::Task<> subscribe(const QString &uuid, ValueHandler on_value) override
    {
        const Attempt<void> subscribed =
            co_await attempted([&] { return link_->subscribe(uuid, std::move(on_value)); });
        co_await rethrow_explained(view_, subscribed.failure, adapter_);
    }
    QCoro::Task<> unsubscribe(const QString &uuid) override
    {
        const Attempt<void> unsubscribed = co_await attempted([&] { return link_->unsubscribe(uuid); });
        co_await rethrow_explained(view_, unsubscribed.failure, adapter_);
    }
    QCoro::Task<> write(const QString &uuid, const QByteArray &value, bool with_response) override
    {
        const Attempt<void> written = co_await attempted([&] { return link_->write(uuid, value, with_response); });
        co_await rethrow_explained(view_, written.failure, adapter_);
    }
    QCoro::Task<QByteArray> read(const QString &uuid) override
    {
        const Attempt<QByteArray> read = co_await attempted([&] { return link_->read(uuid); });
        co_await rethrow_explained(view_, read.failure, adapter_);
        co_return read.value;
    }
    QCoro::Task<> disconnect() override
    {
        const Attempt<void> closed = co_await attempted([&] { return link_->disconnect(); });
        co_await rethrow_explained(view_, closed.failure, adapter_);
    }

private:
    BluezObjectView &view_;
    std::unique_ptr<BleLink> link_;
    QString adapter_;
};

class BluezPlatform final : public BlePlatform
{
public:
    QCoro::Task<QList<DiscoveredDevice>> discover(std::chrono::milliseconds duration) override
    {
        BluezDiscovery &discovery = this->discovery();
        const Attempt<QList<DiscoveredDevice>> heard = co_await attempted([&] { return discovery.listen(duration); });
        if (heard.failure) {
            // An adapter missing when the discovery ran into trouble, not when it started, was removed.
            const bool adapter_in_use = heard.failure->kind() == FailureKind::host_adapter_error;
            const QString any_adapter;
            co_await rethrow_explained(view(), heard.failure, any_adapter, adapter_in_use);
        }
        co_return heard.value;
    }

    QCoro::Task<std::unique_ptr<BleLink>> connect(const QString &address, std::chrono::milliseconds limit,
                                                  ServicesSettled settled) override
    {
        BluezDiscovery &discovery = this->discovery();
        QString adapter;
        Attempt<std::unique_ptr<BleLink>> opened = co_await attempted(
            [&] { return BluezLink::open(view(), address, limit, discovery, units(), adapter, settled); });
        // The attempt looks up the adapter before it waits: one found then and missing now was
        // removed meanwhile.
        co_await rethrow_explained(view(), opened.failure, adapter, !adapter.isEmpty());
        co_return std::make_unique<ExplainedLink>(view(), std::move(opened.value), adapter);
    }

    QCoro::Task<> power_on() override { return power_on_adapter_in_use(view()); }

private:
    // The program's one view of BlueZ's objects, and its one discovery over it: made on the thread
    // that first uses them (the worker's), where their signals are then handled.
    BluezObjectView &view()
    {
        if (!view_)
            view_ = std::make_unique<BluezObjectView>();
        return *view_;
    }
    UnitConnections &units()
    {
        if (!units_)
            units_ = std::make_unique<UnitConnections>(view());
        return *units_;
    }
    BluezDiscovery &discovery()
    {
        if (!discovery_)
            discovery_ = std::make_unique<BluezDiscovery>(view());
        return *discovery_;
    }

    // Declared before the discovery that reads it, so it is destroyed after it.
    std::unique_ptr<BluezObjectView> view_;
    std::unique_ptr<BluezDiscovery> discovery_;
    std::unique_ptr<UnitConnections> units_;
};

} // namespace

std::unique_ptr<BlePlatform> make_bluez_platform()
{
    return std::make_unique<BluezPlatform>();
}
