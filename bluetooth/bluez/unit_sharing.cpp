// SPDX-License-Identifier: MIT
#include "bluetooth/bluez/unit_sharing.h"

#include "tasks/plumbing.h"

#include <QDeadlineTimer>
#include <algorithm>

using namespace std::chrono_literals;

namespace {

QString unit_key(const QString &address)
{
    return address.toUpper();
}

QString characteristic_key(const QString &uuid)
{
    return uuid.toLower();
}

} // namespace

QCoro::Task<bool> UnitSharing::wait_for(std::function<bool()> ready, std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    const BleError out_of_time(FailureKind::no_answer);
    while (!ready()) {
        const auto left = std::chrono::milliseconds(deadline.remainingTime());
        if (left <= 0ms)
            co_return false;
        // Made here, so it lives on the thread that waits.
        Outcome woken;
        waiters_.append(&woken);
        (void)co_await attempted([&] { return woken.wait(left, out_of_time); });
        waiters_.removeOne(&woken);
    }
    co_return true;
}

void UnitSharing::wake_waiters()
{
    const QList<Outcome *> waiters = waiters_;
    for (Outcome *waiter : waiters)
        waiter->succeed();
}

QCoro::Task<bool> UnitSharing::wait_settled(const QString &address, std::chrono::milliseconds limit)
{
    const auto is_settled = [this, address] {
        const Unit *unit = find(address);
        return unit == nullptr || (!unit->connecting && !unit->releasing);
    };
    const bool settled = co_await awaited([&] { return wait_for(is_settled, limit); });
    co_return settled;
}

void UnitSharing::connecting(const QString &address)
{
    units_[unit_key(address)].connecting = true;
}

void UnitSharing::connected(const QString &address)
{
    Unit *unit = find(address);
    if (unit == nullptr || !unit->connecting)
        return;
    unit->connecting = false;
    forget_if_unused(address);
    wake_waiters();
}

void UnitSharing::join(const QString &address, User user)
{
    Unit &unit = units_[unit_key(address)];
    if (!unit.users.contains(user))
        unit.users.append(user);
}

bool UnitSharing::leave(const QString &address, User user)
{
    Unit *unit = find(address);
    if (unit == nullptr || !unit->users.removeOne(user))
        return false;
    for (Characteristic &characteristic : unit->characteristics) {
        characteristic.listeners.removeIf([user](const Listener &l) { return l.user == user; });
        if (characteristic.listeners.isEmpty())
            characteristic.held.clear();
    }
    const bool last = unit->users.isEmpty();
    forget_if_unused(address);
    return last;
}

void UnitSharing::releasing(const QString &address)
{
    units_[unit_key(address)].releasing = true;
}

void UnitSharing::released(const QString &address)
{
    Unit *unit = find(address);
    if (unit == nullptr || !unit->releasing)
        return;
    unit->releasing = false;
    forget_if_unused(address);
    wake_waiters();
}

void UnitSharing::listen(const QString &address, const QString &uuid, User user, ValueHandler handler)
{
    Characteristic &characteristic = units_[unit_key(address)].characteristics[characteristic_key(uuid)];
    characteristic.listeners.removeIf([user](const Listener &l) { return l.user == user; });
    characteristic.listeners.append({user, std::move(handler)});
}

bool UnitSharing::stop_listening(const QString &address, const QString &uuid, User user)
{
    Unit *unit = find(address);
    if (unit == nullptr)
        return true;
    const auto it = unit->characteristics.find(characteristic_key(uuid));
    if (it == unit->characteristics.end())
        return true;
    it->listeners.removeIf([user](const Listener &l) { return l.user == user; });
    return it->listeners.isEmpty();
}

bool UnitSharing::others_listen(const QString &address, const QString &uuid, User user)
{
    const Unit *unit = find(address);
    if (unit == nullptr)
        return false;
    const auto it = unit->characteristics.constFind(characteristic_key(uuid));
    return it != unit->characteristics.cend()
        && std::any_of(it->listeners.cbegin(), it->listeners.cend(),
                       [user](const Listener &l) { return l.user != user; });
}

void UnitSharing::changed(const QString &address, const QString &uuid, const QByteArray &value, User user)
{
    Unit *unit = find(address);
    if (unit == nullptr)
        return;
    const auto it = unit->characteristics.find(characteristic_key(uuid));
    // Every link on the unit sees the change; the first listener's one stands for all.
    if (it == unit->characteristics.end() || it->listeners.isEmpty() || it->listeners.first().user != user)
        return;
    if (it->reads > 0)
        it->held.append(value);
    else
        deliver(*it, value);
}

QCoro::Task<bool> UnitSharing::take_turn(const QString &address, const QString &uuid, std::chrono::milliseconds limit)
{
    const auto is_free = [this, address, uuid] {
        const Unit *unit = find(address);
        if (unit == nullptr)
            return true;
        const auto it = unit->characteristics.constFind(characteristic_key(uuid));
        return it == unit->characteristics.cend() || !it->in_turn;
    };
    const bool turn_free = co_await awaited([&] { return wait_for(is_free, limit); });
    if (!turn_free)
        co_return false;
    units_[unit_key(address)].characteristics[characteristic_key(uuid)].in_turn = true;
    co_return true;
}

void UnitSharing::end_turn(const QString &address, const QString &uuid)
{
    Unit *unit = find(address);
    if (unit == nullptr)
        return;
    const auto it = unit->characteristics.find(characteristic_key(uuid));
    if (it == unit->characteristics.end() || !it->in_turn)
        return;
    it->in_turn = false;
    forget_if_unused(address);
    wake_waiters();
}

void UnitSharing::begin_read(const QString &address, const QString &uuid)
{
    ++units_[unit_key(address)].characteristics[characteristic_key(uuid)].reads;
}

void UnitSharing::end_read(const QString &address, const QString &uuid, const std::optional<QByteArray> &value_read)
{
    Unit *unit = find(address);
    if (unit == nullptr)
        return;
    const auto it = unit->characteristics.find(characteristic_key(uuid));
    if (it == unit->characteristics.end())
        return;
    Characteristic &characteristic = *it;
    characteristic.reads = std::max(characteristic.reads - 1, 0);
    // One change equal to the value read is the echo of this read; anything else was sent by the
    // unit meanwhile and is delivered as it came, once no read of it runs any more.
    if (value_read) {
        const qsizetype echo = characteristic.held.indexOf(*value_read);
        if (echo >= 0)
            characteristic.held.removeAt(echo);
    }
    if (characteristic.reads > 0)
        return;
    const QList<QByteArray> held = std::exchange(characteristic.held, {});
    for (const QByteArray &value : held)
        deliver(characteristic, value);
    forget_if_unused(unit_key(address));
}

UnitSharing::Unit *UnitSharing::find(const QString &address)
{
    const auto it = units_.find(unit_key(address));
    return it == units_.end() ? nullptr : &*it;
}

void UnitSharing::forget_if_unused(const QString &address)
{
    const auto it = units_.find(unit_key(address));
    if (it == units_.end() || !it->users.isEmpty() || it->connecting || it->releasing)
        return;
    for (const Characteristic &characteristic : std::as_const(it->characteristics)) {
        if (characteristic.reads > 0 || characteristic.in_turn || !characteristic.listeners.isEmpty())
            return;
    }
    units_.erase(it);
}

void UnitSharing::deliver(Characteristic &characteristic, const QByteArray &value)
{
    if (characteristic.listeners.isEmpty())
        return;
    // A copy: the handler may outlive a listener that leaves while it runs.
    const ValueHandler handler = characteristic.listeners.first().handler;
    handler(value);
}
