// SPDX-License-Identifier: MIT
#pragma once

#include "bluetooth/ble.h"
#include "bluetooth/bluez/object_view.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class Outcome;

// bluetoothd answers Disconnect once the link is down, after its own disconnect timer.
inline constexpr std::chrono::seconds disconnect_limit{10};
// BlueZ answers Disconnect once the link is down, but announces Connected false only after the
// answer; until then a new Connect would join the link that is going.
inline constexpr std::chrono::seconds announce_limit{2};

// What BlueZ holds once per unit, whichever of this program's deliveries asked for it: one
// connection, one service tree, one notification session per characteristic and D-Bus client, one
// GATT operation at a time on a characteristic. Each delivery's link is a seat on it: a second
// delivery to a unit joins the first one's connection, StopNotify from one delivery would end the
// other's notifications, and Disconnect from one would drop the link under the other. BlueZ also
// refuses StartNotify while a link waits out its disconnect timer. The unit decides who hears its
// notifications and when the connection may really be released.
//
// Kept alive by whoever uses it (a seat, an opening, a release under way; see UnitConnections).
// Used on one thread (the worker's).
class UnitConnection : public std::enable_shared_from_this<UnitConnection>
{
public:
    using Seat = const void *;
    // What a seat is told when the link drops under it: bluetoothd went away (or came back), or BlueZ
    // announced the device's Connected false.
    enum class Down { announced, bluez_gone };
    using DownHandler = std::function<void(Down)>;

    UnitConnection(BluezObjectView &view, QString address);
    ~UnitConnection();
    UnitConnection(const UnitConnection &) = delete;
    UnitConnection &operator=(const UnitConnection &) = delete;

    [[nodiscard]] const QString &address() const { return address_; }
    // The device's object path under the adapter its last opening chose.
    [[nodiscard]] const QString &device_path() const { return device_path_; }
    void set_device_path(const QString &path) { device_path_ = path; }
    // From now on for as long as the unit lives (a release under way included), the view hears the
    // device's changes; its properties are asked of BlueZ first when nobody here attended to them,
    // within `limit`.
    QCoro::Task<> attend_device(std::chrono::milliseconds limit);

    // Until no link to the unit is being made or released, or `limit` runs out; true when none is.
    // BlueZ refuses a second Connect while one is under way, and a new link must not join one that
    // BlueZ is taking down; one that is up is joined.
    QCoro::Task<bool> wait_settled(std::chrono::milliseconds limit);
    // A link to the unit is being made, until connected() (whether it came up or not).
    void connecting();
    void connected();
    // `seat` holds the link from now until leave(); `on_down` hears the link drop until forget().
    void join(Seat seat, DownHandler on_down);
    void forget(Seat seat);
    [[nodiscard]] bool has_seats() const { return !seats_.isEmpty(); }
    // `seat` lets go of the unit and of its notifications; true when it was the last seat, so the link
    // may be released. The last seat calls releasing() before it asks BlueZ to disconnect and
    // released() once the link is down (or the attempt is over).
    bool leave(Seat seat);
    void releasing();
    void released();
    // Asks BlueZ to disconnect without waiting: releasing() now, released() once BlueZ shows the link
    // down (or its answer or announcement never came).
    void release_in_background();

    // The unit's services as BlueZ exports them in `objects`, in the unit's own order.
    void read_tree(const ObjectMap &objects);
    [[nodiscard]] const ServiceTree &tree() const { return tree_; }
    // The object path of the first characteristic with `uuid`; empty when the tree has none.
    [[nodiscard]] QString characteristic_path(const QString &uuid) const;

    // Notifications of a characteristic go to the first seat that listens to it, once each.
    void listen(const QString &uuid, Seat seat, ValueHandler handler);
    // Stops `seat` listening; true when nobody else here listens, so the subscription may end at BlueZ.
    bool stop_listening(const QString &uuid, Seat seat);
    // Whether a seat other than `seat` listens to the characteristic.
    [[nodiscard]] bool others_listen(const QString &uuid, Seat seat) const;

    // BlueZ refuses a read or write of a characteristic while one of this program's runs
    // ("InProgress"): operations of several seats on one characteristic take turns. Waits until no
    // other one runs, or `limit` runs out (false); the operation then calls end_turn().
    QCoro::Task<bool> take_turn(const QString &uuid, std::chrono::milliseconds limit);
    void end_turn(const QString &uuid);
    // BlueZ announces the value it read as a change, which no seat must take for a notification:
    // changes that come while a read runs are held back until it ends, and one that equals the value
    // read is dropped.
    void begin_read(const QString &uuid);
    void end_read(const QString &uuid, const std::optional<QByteArray> &value_read);

private:
    struct Listener
    {
        Seat seat;
        ValueHandler handler;
    };
    struct Characteristic
    {
        QList<Listener> listeners; // in the order they listened
        int reads = 0;
        bool in_turn = false;   // an operation of this program runs on it
        QList<QByteArray> held; // changes that came during reads
    };

    void on_properties_changed(const QString &path, const QString &interface, const QVariantMap &changed);
    void tell_seats(Down down);
    // A value change of the characteristic: to its first listener, or held while a read runs.
    void changed_value(const QString &uuid, const QByteArray &value);
    void deliver(Characteristic &characteristic, const QByteArray &value);
    // Until `ready` holds (checked again at every change), or `limit` runs out; true when it holds.
    QCoro::Task<bool> wait_for(std::function<bool()> ready, std::chrono::milliseconds limit);
    // Something a waiter may wait for changed.
    void wake_waiters();

    BluezObjectView &view_;
    const QString address_;
    QString device_path_;
    QList<Seat> seats_;
    QList<std::pair<Seat, DownHandler>> down_handlers_; // in the order the seats came
    ServiceTree tree_;
    QHash<QString, QString> characteristic_paths_;   // by lower-case UUID, the first of each
    QHash<QString, QString> characteristic_uuids_;   // by path
    QHash<QString, Characteristic> characteristics_; // by lower-case UUID
    // Two facts, not one state: an opening that runs out of time calls its attempt off, and the unit
    // is released while that opening still counts as connecting; the last seat may also leave (and
    // release) while an opening that has not sat down yet is connecting. The unit is settled when
    // neither holds.
    bool connecting_ = false;
    bool releasing_ = false;
    QList<Outcome *> waiters_;
    BluezObjectView::Attention attention_;
    QString attended_path_;
    // Receives BlueZ's changes while the unit lives.
    QObject context_;
};

// Whether a change of Device1 announces the link down. BlueZ answers a call before it announces
// what the call changed, so the view may not show a link up yet that a Connect already made: only
// an announced change counts, never the view's state alone.
[[nodiscard]] bool announces_down(const QString &interface, const QVariantMap &changed);
