// SPDX-License-Identifier: MIT
#pragma once

#include "bluetooth/ble.h"
#include "bluetooth/bluez/unit_connection.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

class BluezDiscovery;
class BluezObjectView;
class Outcome;
class UnitConnections;

// One connection to a unit through BlueZ's D-Bus API: Device1.Connect, the service tree as BlueZ
// exports it, StartNotify with the Value changes, WriteValue, ReadValue, StopNotify, Disconnect.
// Every call is asynchronous and bounded; a failure keeps BlueZ's own text. A link is one seat on its
// unit's UnitConnection, which holds what BlueZ holds once per unit. Lives on the thread that made it.
class BluezLink final : public BleLink
{
public:
    // Connects to the unit at `address` within `limit`, with its services resolved, through the
    // powered adapter that BlueZ holds it under, else the one a scan would take (adapter_for_device);
    // throws BleError. `view` is the program's view of BlueZ's objects. A unit that BlueZ does not
    // hold (it forgets one about 30 s after it last heard it) is looked for with `discovery` first.
    // The adapter's object path is handed back in `adapter_path`, which is written after waits too
    // and must outlive the task. `settled` tells when the services BlueZ has announced hold what the
    // caller looks up.
    static QCoro::Task<std::unique_ptr<BleLink>> open(BluezObjectView &view, QString address,
                                                      std::chrono::milliseconds limit, BluezDiscovery &discovery,
                                                      UnitConnections &units, QString &adapter_path,
                                                      ServicesSettled settled);
    ~BluezLink() override;

    [[nodiscard]] const ServiceTree &services() const override;
    [[nodiscard]] std::optional<CharacteristicInfo> find_characteristic(const QString &uuid) const override;
    QCoro::Task<> subscribe(const QString &uuid, ValueHandler on_value) override;
    QCoro::Task<> unsubscribe(const QString &uuid) override;
    QCoro::Task<> write(const QString &uuid, const QByteArray &value, bool with_response) override;
    QCoro::Task<QByteArray> read(const QString &uuid) override;
    QCoro::Task<> disconnect() override;

private:
    BluezLink(BluezObjectView &view, std::shared_ptr<UnitConnection> unit, const QString &address);

    // One GATT call on the characteristic with `uuid`, within BlueZ's ATT limit; fails as soon as the
    // link drops. Hands back the bytes of a ReadValue. Throws BleError of `kind` with BlueZ's text.
    QCoro::Task<QByteArray> gatt_call(const QString &uuid, const QString &method, const QVariantList &arguments,
                                      FailureKind kind);
    // Feeds the outcome with the loss of the link.
    void watch_link(Outcome &outcome) const;
    [[nodiscard]] QString characteristic_path(const QString &uuid) const;
    [[nodiscard]] bool device_connected() const;
    // Waits until no other seat on the unit operates on the characteristic; the caller then ends its
    // turn. Throws BleError when the wait runs out or the link went meanwhile.
    QCoro::Task<> take_turn(const QString &uuid);
    // Lets go of the unit, once; true when no other seat holds it.
    bool leave_unit();
    void on_down(UnitConnection::Down down);

    // How far the link has come. It only goes forward (reach()): a link once lost stays lost, and
    // one whose bluetoothd went away is lost as well.
    enum class Life {
        unanswered, // BlueZ has not (or not yet) answered this link's Connect with success
        up,         // BlueZ answered this link's Connect with success
        lost,       // the link dropped, or its attempt was called off, or its Disconnect came back
        bluez_gone, // bluetoothd went away (or came back) while the link lived
    };
    // Where the link stands on its unit; it lets go of the unit once.
    enum class Place { seated, left, left_last };
    void reach(Life life);
    [[nodiscard]] bool lost() const { return life_ >= Life::lost; }
    // Nothing of this link for BlueZ to take down: it is lost, or BlueZ never answered its Connect
    // and the view does not show the device connected.
    [[nodiscard]] bool nothing_to_release() const;

    BluezObjectView &view_;
    const std::shared_ptr<UnitConnection> unit_;
    const QString address_;
    const QString device_path_;
    Life life_ = Life::unanswered;
    Place place_ = Place::seated;
    // BlueZ announced this device's Connected false since the link was made. A fact apart from the
    // link's life: the link's own Disconnect makes it lost before BlueZ announces the link down,
    // which the disconnect then waits for. BlueZ does not always announce Connected true (a link
    // whose kernel event comes after its ATT channel), so the view's false alone does not show a
    // link down.
    bool down_announced_ = false;
};
