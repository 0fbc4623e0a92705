// SPDX-License-Identifier: MIT
#include "device/ble.h"
#include "device/host_state.h"
#include "device/plumbing.h"
#include "device/qt_discovery.h"
#include "device/qt_link.h"
#include "device/unit_sharing.h"

#include <QBluetoothDeviceInfo>
#include <QtGlobal>

using namespace std::chrono_literals;

namespace {

// BlueZ names a device that has no name by its address with dashes; that is no name at all.
QString own_name(const QBluetoothDeviceInfo &info)
{
    const QString name = info.name();
    QString dashed = info.address().toString();
    dashed.replace(u':', u'-');
    if (name.compare(dashed, Qt::CaseInsensitive) == 0)
        return {};
    return name;
}

QString device_address(const QBluetoothDeviceInfo &info)
{
    // Where the platform hides the MAC address (macOS), it names the device by an identifier.
    if (info.address().isNull())
        return info.deviceUuid().toString(QUuid::WithoutBraces);
    return info.address().toString();
}

// Throws `failure`, if any, as the user is told of it: Qt's codes say too little of this computer's
// own Bluetooth, so BlueZ is asked once an operation has failed (never on the way to success).
QCoro::Task<> rethrow_explained(const std::optional<BleError> &failure, const QBluetoothAddress &adapter,
                                bool adapter_in_use = true)
{
    if (!failure)
        co_return;
    const HostState state = co_await awaited([&] { return read_host_state(adapter); });
    const BleError error = explain_failure(*failure, state, adapter_in_use);
    throw error;
}

// A connected link whose failures are explained: a link that drops or a call that fails may be
// this computer's adapter switched off or pulled out.
class ExplainedLink final : public BleLink
{
public:
    ExplainedLink(std::unique_ptr<BleLink> link, const QBluetoothAddress &adapter)
        : link_(std::move(link)), adapter_(adapter)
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
        co_await rethrow_explained(subscribed.failure, adapter_);
    }
    QCoro::Task<> unsubscribe(const QString &uuid) override
    {
        const Attempt<void> unsubscribed = co_await attempted([&] { return link_->unsubscribe(uuid); });
        co_await rethrow_explained(unsubscribed.failure, adapter_);
    }
    QCoro::Task<> write(const QString &uuid, const QByteArray &value, bool with_response) override
    {
        const Attempt<void> written = co_await attempted([&] { return link_->write(uuid, value, with_response); });
        co_await rethrow_explained(written.failure, adapter_);
    }
    QCoro::Task<QByteArray> read(const QString &uuid) override
    {
        const Attempt<QByteArray> read = co_await attempted([&] { return link_->read(uuid); });
        co_await rethrow_explained(read.failure, adapter_);
        co_return read.value;
    }
    QCoro::Task<> disconnect() override
    {
        const Attempt<void> closed = co_await attempted([&] { return link_->disconnect(); });
        co_await rethrow_explained(closed.failure, adapter_);
    }

private:
    std::unique_ptr<BleLink> link_;
    QBluetoothAddress adapter_;
};

class QtPlatform final : public BlePlatform
{
public:
    QtPlatform()
    {
        // Qt picks its Linux LE backend by probing `bluetoothd --version`; where that probe fails
        // (sandboxes, containers) it falls back to a raw-socket backend that cannot connect.
        // Force the D-Bus backend unless the environment already chose.
        if (!qEnvironmentVariableIsSet("BLUETOOTH_FORCE_DBUS_LE_VERSION"))
            qputenv("BLUETOOTH_FORCE_DBUS_LE_VERSION", "5.42");
    }

    QCoro::Task<QList<DiscoveredDevice>> discover(std::chrono::milliseconds duration) override
    {
        const Attempt<QList<QBluetoothDeviceInfo>> reports =
            co_await attempted([&] { return discovery_.listen(duration); });
        if (reports.failure) {
            // Qt tells of a discovery that ran into trouble only as an adapter error: an adapter
            // missing then was removed while the discovery ran.
            const bool adapter_in_use = reports.failure->kind() == FailureKind::host_adapter_error;
            const QBluetoothAddress any_adapter;
            co_await rethrow_explained(reports.failure, any_adapter, adapter_in_use);
        }
        QList<DiscoveredDevice> heard;
        for (const QBluetoothDeviceInfo &info : reports.value) {
            // Qt also reports what BlueZ holds from earlier scans or connections. BlueZ forgets the
            // strength of what a discovery heard once that discovery ends, and Qt gives 0 for a
            // device without one: such a device was not heard now.
            if (info.rssi() == 0)
                continue;
            heard.append({device_address(info), own_name(info), QString(), int(info.rssi())});
        }
        co_return heard;
    }

    QCoro::Task<std::unique_ptr<BleLink>> connect(const QString &address, std::chrono::milliseconds limit,
                                                  ServicesSettled settled) override
    {
        Attempt<std::unique_ptr<BleLink>> opened =
            co_await attempted([&] { return QtLink::open(address, limit, adapter_, discovery_, sharing_, settled); });
        // The attempt looks up an adapter before it waits: one found then and missing now was removed
        // meanwhile.
        co_await rethrow_explained(opened.failure, adapter_, !adapter_.isNull());
        co_return std::make_unique<ExplainedLink>(std::move(opened.value), adapter_);
    }

private:
    // The local adapter the last connection went through (see QtLink::open).
    QBluetoothAddress adapter_;
    SharedDiscovery discovery_;
    std::shared_ptr<UnitSharing> sharing_ = std::make_shared<UnitSharing>();
};

} // namespace

std::unique_ptr<BlePlatform> make_platform()
{
    return std::make_unique<QtPlatform>();
}
