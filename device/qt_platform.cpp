// SPDX-License-Identifier: MIT
#include "device/ble.h"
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
        const QList<QBluetoothDeviceInfo> reports = co_await discovery_.listen(duration);
        QList<DiscoveredDevice> heard;
        for (const QBluetoothDeviceInfo &info : reports) {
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
        co_return co_await QtLink::open(address, limit, adapter_, discovery_, sharing_, settled);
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
