// SPDX-License-Identifier: MIT
#include "bluetooth/bluez/unit_connection.h"

#include "bluetooth/bluez/bluez_call.h"
#include "tasks/plumbing.h"
#include "tasks/trace.h"

#include <QDBusPendingCallWatcher>
#include <QDeadlineTimer>
#include <QTimer>
#include <algorithm>

using namespace std::chrono_literals;

namespace {

// Keys of characteristics_ and lookups in characteristic_paths_ go through here, so a UUID given
// in upper case finds the entry that read_tree stored in lower case.
QString characteristic_key(const QString &uuid)
{
    return uuid.toLower();
}

// A disconnect asked for without waiting, over once BlueZ shows the link down (or its answer or
// announcement never came); it then tells the unit, once, and goes. It keeps the unit alive until
// then, so that a new opening waits for it.
class BackgroundRelease final : public QObject
{
public:
    BackgroundRelease(QObject *parent, std::shared_ptr<UnitConnection> unit) : QObject(parent), unit_(std::move(unit))
    { }

    // The answer's timer, the announcement and a BlueZ restart can each end up here. The first one
    // counts: deleteLater only deletes once the event loop runs again, so another may still arrive
    // before that.
    void end()
    {
        if (over_)
            return;
        over_ = true;
        unit_->released();
        deleteLater();
    }

private:
    const std::shared_ptr<UnitConnection> unit_;
    bool over_ = false;
};

} // namespace

bool announces_down(const QString &interface, const QVariantMap &changed)
{
    // The contains check matters: a missing key reads as false, so without it a change of some
    // other Device1 property would pass for a dropped link.
    return interface == device_interface && changed.contains(bluez_property::connected)
        && !changed.value(bluez_property::connected).toBool();
}

UnitConnection::UnitConnection(BluezObjectView &view, QString address) : view_(view), address_(std::move(address))
{
    // The unit is no QObject itself, so context_ stands in as receiver: when it is destroyed with
    // the unit, these connections go too and no lambda is left with a stale `this`.
    QObject::connect(&view_, &BluezObjectView::properties_changed, &context_,
                     [this](const QString &path, const QString &interface, const QVariantMap &changed,
                            const QStringList &) { on_properties_changed(path, interface, changed); });
    QObject::connect(&view_, &BluezObjectView::bluez_restarted, &context_, [this] { tell_seats(Down::bluez_gone); });
}

UnitConnection::~UnitConnection() = default;

void UnitConnection::on_properties_changed(const QString &path, const QString &interface, const QVariantMap &changed)
{
    if (path == device_path_ && announces_down(interface, changed)) {
        tell_seats(Down::announced);
        return;
    }
    // A notification (or the echo of a read) is a change of the characteristic's Value.
    if (interface != characteristic_interface || !changed.contains(bluez_property::value))
        return;
    // Filled by read_tree, so changes that come before the first tree is read, or under another
    // device, find no entry and are ignored.
    const auto uuid = characteristic_uuids_.constFind(path);
    if (uuid != characteristic_uuids_.cend())
        changed_value(*uuid, changed.value(bluez_property::value).toByteArray());
}

void UnitConnection::tell_seats(Down down)
{
    // A copy: a handler may make its seat go.
    const auto handlers = down_handlers_;
    for (const auto &[seat, handler] : handlers)
        handler(down);
}

QCoro::Task<bool> UnitConnection::wait_for(std::function<bool()> ready, std::chrono::milliseconds limit)
{
    // One deadline covers all rounds of the loop: with a limit of 5000 ms and a wake-up after 2000
    // ms that did not help, the next round waits 3000 ms at most.
    const QDeadlineTimer deadline(limit);
    const BleError out_of_time(FailureKind::no_answer);
    // Being woken does not mean being ready, since every waiter is woken at any change and another
    // may have taken the turn first. Readiness is checked before the time left, so a limit of zero
    // still gives true when nothing stands in the way.
    while (!ready()) {
        const auto left = std::chrono::milliseconds(deadline.remainingTime());
        if (left <= 0ms)
            co_return false;
        // Made here, so it lives on the thread that waits.
        Outcome woken;
        // The list holds the address of a local, so it has to be taken out again before this round
        // ends. A wait that times out is not an error here: its failure is dropped and the next
        // round decides.
        waiters_.append(&woken);
        (void)co_await attempted([&] { return woken.wait(left, out_of_time); });
        waiters_.removeOne(&woken);
    }
    co_return true;
}

void UnitConnection::wake_waiters()
{
    // A copy, because a woken waiter takes itself off waiters_ and may put a new entry on it.
    const QList<Outcome *> waiters = waiters_;
    for (Outcome *waiter : waiters)
        waiter->succeed();
}

QCoro::Task<bool> UnitConnection::wait_settled(std::chrono::milliseconds limit)
{
    const auto is_settled = [this] { return !connecting_ && !releasing_; };
    const bool settled = co_await awaited([&] { return wait_for(is_settled, limit); });
    co_return settled;
}

void UnitConnection::connecting()
{
    connecting_ = true;
}

void UnitConnection::connected()
{
    if (!connecting_)
        return;
    connecting_ = false;
    wake_waiters();
}

void UnitConnection::join(Seat seat, DownHandler on_down)
{
    // A seat is listed once however often it joins, since leave() removes a single entry and then
    // judges by the empty list whether the link may go.
    if (!seats_.contains(seat))
        seats_.append(seat);
    // Joining again replaces the seat's handler, so one drop is not told to it twice.
    forget(seat);
    down_handlers_.append({seat, std::move(on_down)});
}

void UnitConnection::forget(Seat seat)
{
    down_handlers_.removeIf([seat](const auto &entry) { return entry.first == seat; });
}

bool UnitConnection::leave(Seat seat)
{
    // False for a seat that does not sit here, even when no seats are left, so leaving twice does
    // not release the link twice.
    if (!seats_.removeOne(seat))
        return false;
    // Changes held for a read are dropped with the last listener. Otherwise a seat that starts
    // listening before that read ends would be given values from before its time.
    for (Characteristic &characteristic : characteristics_) {
        characteristic.listeners.removeIf([seat](const Listener &l) { return l.seat == seat; });
        if (characteristic.listeners.isEmpty())
            characteristic.held.clear();
    }
    return seats_.isEmpty();
}

void UnitConnection::releasing()
{
    releasing_ = true;
}

void UnitConnection::released()
{
    if (!releasing_)
        return;
    releasing_ = false;
    wake_waiters();
}

// The unit must be owned by a shared_ptr, as shared_from_this() throws otherwise. With no
// announcement at all, the wait is bounded by disconnect_limit for the answer plus announce_limit
// after it, 10 s + 2 s.
void UnitConnection::release_in_background()
{
    // Set before the call goes out, so an opening that asks from now on already waits in
    // wait_settled().
    releasing();
    auto *release = new BackgroundRelease(&view_, shared_from_this());
    const auto done = [release] { release->end(); };
    auto *watcher = new QDBusPendingCallWatcher(
        bluez_call(device_path_, device_interface, bluez_method::disconnect, {}, disconnect_limit), release);
    // Down once BlueZ announces it (before or after its answer); the view's Connected false alone may
    // be left from before this link. Without the announcement, the unit is free announce_limit after
    // the answer.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, release,
                     [release, done] { QTimer::singleShot(announce_limit, release, done); });
    // The path is copied, so this release keeps watching the device it disconnects even if
    // set_device_path() changes the unit's path meanwhile.
    QObject::connect(
        &view_, &BluezObjectView::properties_changed, release,
        [done, device_path = device_path_](const QString &path, const QString &interface, const QVariantMap &changed) {
            if (path == device_path && announces_down(interface, changed))
                done();
        });
    QObject::connect(&view_, &BluezObjectView::bluez_restarted, release, done);
}

QCoro::Task<> UnitConnection::attend_device(std::chrono::milliseconds limit)
{
    if (attended_path_ == device_path_)
        co_return;
    attended_path_ = device_path_;
    BluezObjectView::Attention taken = co_await view_.attend_device(attended_path_, limit);
    attention_ = std::move(taken);
}

void UnitConnection::read_tree(const ObjectMap &objects)
{
    tree_.clear();
    characteristic_paths_.clear();
    characteristic_uuids_.clear();
    // BlueZ names services and characteristics by their handles, so the tree's order (by path) is the
    // unit's own; a characteristic's path lies under its service's.
    const QString below = device_path_ + u'/';
    // The map is sorted by path, so what lies under the device follows it in one run, and the
    // first path outside ends the walk. The slash in `below` keeps out a sibling whose name merely
    // starts with the same text.
    for (auto it = objects.upperBound(QDBusObjectPath(device_path_)); it != objects.cend(); ++it) {
        const QString path = it.key().path();
        if (!path.startsWith(below))
            break;
        const auto service = it.value().constFind(service_interface);
        if (service != it.value().cend()) {
            tree_.append({service->value(bluez_property::uuid).toString().toLower(), {}});
            continue;
        }
        const auto characteristic = it.value().constFind(characteristic_interface);
        // Other objects under the device, such as descriptors, are passed over, as is a
        // characteristic with no service before it to belong to.
        if (characteristic == it.value().cend() || tree_.isEmpty())
            continue;
        const QString uuid = characteristic->value(bluez_property::uuid).toString().toLower();
        tree_.last().characteristics.append({uuid, characteristic->value(bluez_property::flags).toStringList()});
        // With two characteristics of one UUID, calls go to the first one's path, while both paths
        // map to the UUID below, so changes of either reach its listeners.
        if (!characteristic_paths_.contains(uuid))
            characteristic_paths_.insert(uuid, path);
        characteristic_uuids_.insert(path, uuid);
    }
    qCDebug(trace_link) << address_ << ":" << tree_.size() << "service(s)";
}

QString UnitConnection::characteristic_path(const QString &uuid) const
{
    return characteristic_paths_.value(characteristic_key(uuid));
}

void UnitConnection::listen(const QString &uuid, Seat seat, ValueHandler handler)
{
    Characteristic &characteristic = characteristics_[characteristic_key(uuid)];
    // Listening again moves a seat to the end: with A then B listening, a second call from A
    // leaves B first, and B hears the values from then on.
    characteristic.listeners.removeIf([seat](const Listener &l) { return l.seat == seat; });
    characteristic.listeners.append({seat, std::move(handler)});
}

// The entry itself stays when its last listener goes, since it also carries the turn and the count
// of running reads.
bool UnitConnection::stop_listening(const QString &uuid, Seat seat)
{
    const auto it = characteristics_.find(characteristic_key(uuid));
    if (it == characteristics_.end())
        return true;
    it->listeners.removeIf([seat](const Listener &l) { return l.seat == seat; });
    return it->listeners.isEmpty();
}

bool UnitConnection::others_listen(const QString &uuid, Seat seat) const
{
    const auto it = characteristics_.constFind(characteristic_key(uuid));
    return it != characteristics_.cend()
        && std::any_of(it->listeners.cbegin(), it->listeners.cend(),
                       [seat](const Listener &l) { return l.seat != seat; });
}

void UnitConnection::changed_value(const QString &uuid, const QByteArray &value)
{
    const auto it = characteristics_.find(characteristic_key(uuid));
    // With no listener a change is dropped even during a read, so nothing piles up in `held`.
    if (it == characteristics_.end() || it->listeners.isEmpty())
        return;
    if (it->reads > 0)
        it->held.append(value);
    else
        deliver(*it, value);
}

QCoro::Task<bool> UnitConnection::take_turn(const QString &uuid, std::chrono::milliseconds limit)
{
    const QString key = characteristic_key(uuid);
    const auto is_free = [this, key] {
        const auto it = characteristics_.constFind(key);
        return it == characteristics_.cend() || !it->in_turn;
    };
    const bool turn_free = co_await awaited([&] { return wait_for(is_free, limit); });
    if (!turn_free)
        co_return false;
    // The wait only saw the characteristic free; this claims it. After a false return the turn
    // belongs to another operation, and end_turn() would free it under that one.
    characteristics_[key].in_turn = true;
    co_return true;
}

void UnitConnection::end_turn(const QString &uuid)
{
    const auto it = characteristics_.find(characteristic_key(uuid));
    if (it == characteristics_.end() || !it->in_turn)
        return;
    it->in_turn = false;
    wake_waiters();
}

void UnitConnection::begin_read(const QString &uuid)
{
    ++characteristics_[characteristic_key(uuid)].reads;
}

void UnitConnection::end_read(const QString &uuid, const std::optional<QByteArray> &value_read)
{
    const auto it = characteristics_.find(characteristic_key(uuid));
    if (it == characteristics_.end())
        return;
    Characteristic &characteristic = *it;
    // Kept from going below zero, so an end_read() without its begin_read() cannot make a later
    // read count as none.
    characteristic.reads = std::max(characteristic.reads - 1, 0);
    // One change equal to the value read is the echo of this read; anything else was sent by the
    // unit meanwhile and is delivered as it came, once no read of it runs any more.
    if (value_read) {
        // Only the first match goes: with 05, 07, 05 held and 05 read, 07 and 05 are delivered. A
        // read without a value drops nothing.
        const qsizetype echo = characteristic.held.indexOf(*value_read);
        if (echo >= 0)
            characteristic.held.removeAt(echo);
    }
    if (characteristic.reads > 0)
        return;
    // The list is emptied before any handler runs, so changes held from then on go to a fresh list
    // and not the one being walked.
    const QList<QByteArray> held = std::exchange(characteristic.held, {});
    for (const QByteArray &value : held)
        deliver(characteristic, value);
}

void UnitConnection::deliver(Characteristic &characteristic, const QByteArray &value)
{
    if (characteristic.listeners.isEmpty())
        return;
    // A copy: the handler may outlive a listener that leaves while it runs.
    const ValueHandler handler = characteristic.listeners.first().handler;
    handler(value);
}
