// SPDX-License-Identifier: MIT
#pragma once

#include "device/ble.h"

#include <QBluetoothAddress>
#include <QHash>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <memory>
#include <optional>
#include <vector>

// The kinds of Qt Bluetooth objects this program makes, counted while they live so that a check can
// tell that none is left behind.
enum class BluetoothObject { controller, service, discovery_agent };
// Counts `object` as one live object of its kind until it is destroyed; thread-safe.
void track_bluetooth_object(QObject *object, BluetoothObject kind);
[[nodiscard]] int live_bluetooth_objects(BluetoothObject kind);

// One connection made with Qt Bluetooth's QLowEnergyController, with the details of its services
// discovered as far as the caller needs them (without reading values: the device must see only the
// reads that a delivery asks for). Lives on the thread that created it.
class QtLink final : public BleLink
{
public:
    // Connects through the local adapter `adapter` and discovers within `limit`; throws BleError. An
    // attempt that runs out is cancelled. A null `adapter` is looked up, and so is one that is gone;
    // the one used is handed back in `adapter`, which is only touched before the first wait.
    // A device that the platform does not hold is first looked for with `discovery`.
    static QCoro::Task<std::unique_ptr<BleLink>> open(const QString &address, std::chrono::milliseconds limit,
                                                      QBluetoothAddress &adapter, class SharedDiscovery &discovery,
                                                      ServicesSettled settled);
    ~QtLink() override;

    [[nodiscard]] const ServiceTree &services() const override { return tree_; }
    [[nodiscard]] std::optional<CharacteristicInfo> find_characteristic(const QString &uuid) const override;
    QCoro::Task<> subscribe(const QString &uuid, ValueHandler on_value) override;
    QCoro::Task<> unsubscribe(const QString &uuid) override;
    QCoro::Task<> write(const QString &uuid, const QByteArray &value, bool with_response) override;
    QCoro::Task<QByteArray> read(const QString &uuid) override;
    QCoro::Task<> disconnect() override;

private:
    explicit QtLink(QLowEnergyController *controller);

    struct Found
    {
        QLowEnergyService *service;
        QLowEnergyCharacteristic characteristic;
    };
    // The first characteristic with this UUID across services; throws BleError when there is none.
    [[nodiscard]] Found locate(const QString &uuid) const;
    // Feeds the outcome with the link's loss and with errors of `service`.
    void watch(class Outcome &outcome, QLowEnergyService *service) const;
    // A failure Qt reported after a write without response, raised at the next operation.
    void raise_deferred_error();
    QCoro::Task<> set_notifications(const QString &uuid, bool on);

    QLowEnergyController *controller_;
    std::vector<std::unique_ptr<QLowEnergyService>> service_objects_;
    ServiceTree tree_;
    QHash<QString, ValueHandler> handlers_;
    // Values that changed on a characteristic while it was being read: BlueZ announces the value it
    // read as a change, which is no notification of the device.
    QHash<QString, QList<QByteArray>> changed_while_reading_;
    void dispatch(const QString &uuid, const QByteArray &value);
    std::optional<BleError> deferred_error_;
    std::unique_ptr<class BluezWriter> bluez_writer_;
    int awaited_operations_ = 0; // service errors while one runs belong to it, not to the deferred error
    bool lost_ = false;
};
