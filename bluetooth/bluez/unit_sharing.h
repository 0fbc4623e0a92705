// SPDX-License-Identifier: MIT
#pragma once

#include "bluetooth/ble.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

class Outcome;

// BlueZ holds one connection per unit, whichever of this program's deliveries asked for it, and one
// notification session per D-Bus client: a second delivery to a unit joins the first one's link,
// every link of the program sees each Value change, StopNotify from one delivery ends the other's
// notifications, and Disconnect from one drops the link under the other. BlueZ also refuses
// StartNotify while a link waits out its disconnect timer. This keeps the deliveries of one program
// from stepping on each other: who uses a unit, who hears its notifications, and when the link may
// really be released. Used on one thread (the worker's).
class UnitSharing
{
public:
    using User = const void *;

    // Until no link of this program to `address` is being made or released, or `limit` runs out;
    // true when none is. BlueZ refuses a second Connect while one is under way, and a new link must
    // not join one that BlueZ is taking down; one that is up is joined.
    QCoro::Task<bool> wait_settled(const QString &address, std::chrono::milliseconds limit);
    // A link to the unit is being made, until connected() (whether it came up or not).
    void connecting(const QString &address);
    void connected(const QString &address);
    // `user` holds a link to the unit from now until leave().
    void join(const QString &address, User user);
    // `user` lets go of the unit and of its notifications; true when it was the last user, so the
    // link may be released. The last user calls releasing() before it asks BlueZ to disconnect and
    // released() once the link is down (or the attempt is over).
    bool leave(const QString &address, User user);
    void releasing(const QString &address);
    void released(const QString &address);

    // Notifications of a characteristic go to the first user that listens to it, once each.
    void listen(const QString &address, const QString &uuid, User user, ValueHandler handler);
    // Stops `user` listening; true when nobody else here listens, so the subscription may end at
    // BlueZ.
    bool stop_listening(const QString &address, const QString &uuid, User user);
    // Whether a user other than `user` listens to the characteristic.
    [[nodiscard]] bool others_listen(const QString &address, const QString &uuid, User user);
    // A value change of the characteristic as `user`'s link saw it.
    void changed(const QString &address, const QString &uuid, const QByteArray &value, User user);
    // BlueZ refuses a read or write of a characteristic while one of this program's runs
    // ("InProgress"): operations of several links on one characteristic take turns. Waits until no
    // other one runs, or `limit` runs out (false); the operation then calls end_turn().
    QCoro::Task<bool> take_turn(const QString &address, const QString &uuid, std::chrono::milliseconds limit);
    void end_turn(const QString &address, const QString &uuid);
    // BlueZ announces the value it read as a change, which no user must take for a notification:
    // changes that come while a read runs are held back until it ends, and one that equals the value
    // read is dropped.
    void begin_read(const QString &address, const QString &uuid);
    void end_read(const QString &address, const QString &uuid, const std::optional<QByteArray> &value_read);

private:
    struct Listener
    {
        User user;
        ValueHandler handler;
    };
    struct Characteristic
    {
        QList<Listener> listeners; // in the order they listened
        int reads = 0;
        bool in_turn = false;   // an operation of this program runs on it
        QList<QByteArray> held; // changes that came during reads
    };
    struct Unit
    {
        QList<User> users;
        QHash<QString, Characteristic> characteristics; // by lower-case UUID
        bool connecting = false;
        bool releasing = false;
    };
    // Until `ready` holds (checked again at every change), or `limit` runs out; true when it holds.
    QCoro::Task<bool> wait_for(std::function<bool()> ready, std::chrono::milliseconds limit);
    // Something a waiter may wait for changed.
    void wake_waiters();
    Unit *find(const QString &address);
    void forget_if_unused(const QString &address);
    void deliver(Characteristic &characteristic, const QByteArray &value);

    QHash<QString, Unit> units_; // by upper-case address
    QList<Outcome *> waiters_;
};
