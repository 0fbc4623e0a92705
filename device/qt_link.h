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

struct LinkOpening;

// One connection made with Qt Bluetooth's QLowEnergyController, with the details of its services
// discovered as far as the caller needs them (without reading values: the device must see only the
// reads that a delivery asks for). Lives on the thread that created it.
class QtLink final : public BleLink
{
public:
    // Connects through the local adapter `adapter` and discovers within `limit`; throws BleError. An
    // attempt that runs out is cancelled. A null `adapter` is looked up, and so is one that is gone;
    // the one used is handed back in `adapter`, which is written after waits too and must outlive the task.
    // A device that the platform does not hold is first looked for with `discovery`. Links of this
    // program to one unit share its BlueZ connection through `sharing`.
    static QCoro::Task<std::unique_ptr<BleLink>> open(const QString &address, std::chrono::milliseconds limit,
                                                      QBluetoothAddress &adapter, class SharedDiscovery &discovery,
                                                      const std::shared_ptr<class UnitSharing> &sharing,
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
    QtLink(std::shared_ptr<UnitSharing> sharing, const QString &address);
    // The link takes `controller`, counts it as live, and releases it on every way out.
    void adopt(QLowEnergyController *controller);

    // The steps of open(), in order; each throws BleError.
    // Connects, through BlueZ itself where BlueZ refused Qt's attempt (Linux).
    QCoro::Task<> make_connection(const LinkOpening &opening);
    // Starts connecting, after looking for a unit that BlueZ does not hold.
    QCoro::Task<> reach_unit(const LinkOpening &opening);
    QCoro::Task<> retry_through_bluez(const LinkOpening &opening);
    // The unit's services, in the order the platform reports them.
    QCoro::Task<QList<QBluetoothUuid>> discover_services(const LinkOpening &opening);
    // Discovers the details of the services in turn, until `settled` says those known are enough.
    QCoro::Task<> discover_details(const LinkOpening &opening, const QList<QBluetoothUuid> &service_uuids,
                                   ServicesSettled settled);
    QCoro::Task<> discover_details_of(const LinkOpening &opening, QLowEnergyService *service);
    // Takes `service`, whose details are known, into the tree; its notifications go to the link's
    // listeners and its failures with no caller waiting are kept for the next call.
    void keep_service(const QBluetoothUuid &uuid, std::unique_ptr<QLowEnergyService> service);
    // Lets go of the unit in `sharing_`, once; true when no other link of this program uses it.
    bool leave_unit();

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
    // Waits until no other link of this program operates on the characteristic; the caller then
    // ends its turn in sharing_. Throws BleError when the wait runs out or the link went meanwhile.
    QCoro::Task<> take_turn(const QString &uuid);

    // Kept while the link lives; a controller released after the link holds only a weak reference.
    std::shared_ptr<UnitSharing> sharing_holder_;
    UnitSharing &sharing_;
    const QString address_;
    QLowEnergyController *controller_ = nullptr;
    std::vector<std::unique_ptr<QLowEnergyService>> service_objects_;
    ServiceTree tree_;
    void dispatch(const QString &uuid, const QByteArray &value);
    std::optional<BleError> deferred_error_;
    std::unique_ptr<class BluezWriter> bluez_writer_;
    int awaited_operations_ = 0; // service errors while one runs belong to it, not to the deferred error
    bool lost_ = false;
    bool left_ = false;      // let go of the unit in sharing_
    bool last_user_ = false; // and was the last of this program to use it
};
