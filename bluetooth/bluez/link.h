// SPDX-License-Identifier: MIT
#pragma once

#include "bluetooth/ble.h"
#include "bluetooth/bluez/object_view.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

class BluezDiscovery;
class BluezObjectView;
class Outcome;
class UnitSharing;

// One connection to a unit through BlueZ's D-Bus API: Device1.Connect, the service tree as BlueZ
// exports it, StartNotify with the Value changes, WriteValue, ReadValue, StopNotify, Disconnect.
// Every call is asynchronous and bounded; a failure keeps BlueZ's own text. Links of this program to
// one unit share BlueZ's one connection to it (see UnitSharing). Lives on the thread that made it.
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
                                                      std::shared_ptr<UnitSharing> sharing, QString &adapter_path,
                                                      ServicesSettled settled);
    ~BluezLink() override;

    [[nodiscard]] const ServiceTree &services() const override { return tree_; }
    [[nodiscard]] std::optional<CharacteristicInfo> find_characteristic(const QString &uuid) const override;
    QCoro::Task<> subscribe(const QString &uuid, ValueHandler on_value) override;
    QCoro::Task<> unsubscribe(const QString &uuid) override;
    QCoro::Task<> write(const QString &uuid, const QByteArray &value, bool with_response) override;
    QCoro::Task<QByteArray> read(const QString &uuid) override;
    QCoro::Task<> disconnect() override;

private:
    struct Opening;
    BluezLink(BluezObjectView &view, std::shared_ptr<UnitSharing> sharing, const QString &address,
              const QString &device_path);

    // The steps of open(), in order; each throws BleError.
    QCoro::Task<> reach_unit(const Opening &opening, BluezDiscovery &discovery);
    QCoro::Task<> connect_device(const Opening &opening, BluezDiscovery &discovery);
    QCoro::Task<> await_services(const Opening &opening);
    // `failure` as it is, or the unit paired over classic Bluetooth only, where no GATT service is.
    QCoro::Task<BleError> classic_or(const BleError &failure);
    // Reads the service tree from the view, waiting a little for services announced after
    // ServicesResolved until `settled` says the tree holds what the caller looks up.
    QCoro::Task<> await_tree(const Opening &opening, ServicesSettled settled);
    void read_tree();

    // One GATT call on the characteristic with `uuid`, within BlueZ's ATT limit; fails as soon as the
    // link drops. Hands back the bytes of a ReadValue. Throws BleError of `kind` with BlueZ's text.
    QCoro::Task<QByteArray> gatt_call(const QString &uuid, const QString &method, const QVariantList &arguments,
                                      FailureKind kind);
    // Feeds the outcome with the loss of the link.
    void watch_link(Outcome &outcome) const;
    [[nodiscard]] QString characteristic_path(const QString &uuid) const;
    [[nodiscard]] bool device_connected() const;
    // Waits until no other link of this program operates on the characteristic; the caller then ends
    // its turn. Throws BleError when the wait runs out or the link went meanwhile.
    QCoro::Task<> take_turn(const QString &uuid);
    // Lets go of the unit in the sharing, once; true when no other link of this program uses it.
    bool leave_unit();
    void on_properties_changed(const QString &path, const QString &interface, const QVariantMap &changed);

    std::shared_ptr<UnitSharing> sharing_holder_;
    UnitSharing &sharing_;
    BluezObjectView &view_;
    const QString address_;
    const QString device_path_;
    ServiceTree tree_;
    QHash<QString, QString> characteristic_paths_; // by lower-case UUID, the first of each
    QHash<QString, QString> characteristic_uuids_; // by path
    // Receives BlueZ's changes while the link lives.
    std::unique_ptr<QObject> context_;
    bool connected_ = false; // BlueZ answered this link's Connect
    bool lost_ = false;
    // BlueZ announced this device's Connected false since the link was made. BlueZ does not always
    // announce Connected true (a link whose kernel event comes after its ATT channel), so the view's
    // false alone does not show a link down.
    bool down_announced_ = false;
    bool bluez_gone_ = false; // bluetoothd went away (or came back) while the link lived
    bool left_ = false;       // let go of the unit in the sharing
    bool last_user_ = false;  // and was the last of this program to use it
    // The view hears this device's changes while the link lives.
    BluezObjectView::Attention attention_;
};
