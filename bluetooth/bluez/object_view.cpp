// SPDX-License-Identifier: MIT
#include "bluetooth/bluez/object_view.h"

#include "bluetooth/bluez/bluez_call.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroTimer>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDeadlineTimer>
#include <QTimer>
#include <memory>
#include <utility>

namespace {

// The interfaces whose changes the view always hears: the adapters' (power, discovery) and the GATT
// objects' (values, notifications). Device1's changes come only while someone attends to them; the
// changes of other interfaces (media, batteries, …) are not needed here, and their properties stay
// as BlueZ announced them with their objects.
QStringList always_heard()
{
    return {adapter_interface, service_interface, characteristic_interface, descriptor_interface};
}

void register_types()
{
    // The static initialiser runs once for the whole program, even when several threads build
    // their views together. QDBusPendingReply<ObjectMap> checks a reply's signature against the
    // registered type, so this must come before the first load.
    static const bool registered = [] {
        qDBusRegisterMetaType<InterfaceMap>();
        qDBusRegisterMetaType<ObjectMap>();
        return true;
    }();
    (void)registered;
}

} // namespace

BluezObjectView::BluezObjectView()
{
    register_types();
    QDBusConnection bus = QDBusConnection::systemBus();
    // Every object of BlueZ's (an empty path matches them all).
    bus.connect(bluez_service, QString(), object_manager_interface, bluez_signal::interfaces_added, this,
                SLOT(on_signal(QDBusMessage)));
    bus.connect(bluez_service, QString(), object_manager_interface, bluez_signal::interfaces_removed, this,
                SLOT(on_signal(QDBusMessage)));
    for (const QString &interface : always_heard())
        bus.connect(bluez_service, QString(), properties_interface, bluez_signal::properties_changed, {interface},
                    QString(), this, SLOT(on_signal(QDBusMessage)));
    owner_watch_ = new QDBusServiceWatcher(bluez_service, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    QObject::connect(owner_watch_, &QDBusServiceWatcher::serviceOwnerChanged, this, &BluezObjectView::on_owner_changed);
}

BluezObjectView::~BluezObjectView()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    bus.disconnect(bluez_service, QString(), object_manager_interface, bluez_signal::interfaces_added, this,
                   SLOT(on_signal(QDBusMessage)));
    bus.disconnect(bluez_service, QString(), object_manager_interface, bluez_signal::interfaces_removed, this,
                   SLOT(on_signal(QDBusMessage)));
    for (const QString &interface : always_heard())
        bus.disconnect(bluez_service, QString(), properties_interface, bluez_signal::properties_changed, {interface},
                       QString(), this, SLOT(on_signal(QDBusMessage)));
    if (every_device_ > 0)
        bus.disconnect(bluez_service, QString(), properties_interface, bluez_signal::properties_changed,
                       {device_interface}, QString(), this, SLOT(on_signal(QDBusMessage)));
    for (auto it = devices_.cbegin(); it != devices_.cend(); ++it)
        bus.disconnect(bluez_service, it.key(), properties_interface, bluez_signal::properties_changed,
                       {device_interface}, QString(), this, SLOT(on_device_signal(QDBusMessage)));
}

BluezObjectView::Attention::Attention(BluezObjectView *view, QString device_path)
    : view_(view), device_path_(std::move(device_path))
{
    view_->take(device_path_);
}

BluezObjectView::Attention::Attention(Attention &&other) noexcept
    : view_(std::exchange(other.view_, nullptr)), device_path_(std::move(other.device_path_))
{ }

BluezObjectView::Attention &BluezObjectView::Attention::operator=(Attention &&other) noexcept
{
    if (this != &other) {
        release();
        view_ = std::exchange(other.view_, nullptr);
        device_path_ = std::move(other.device_path_);
    }
    return *this;
}

BluezObjectView::Attention::~Attention()
{
    release();
}

void BluezObjectView::Attention::release()
{
    if (view_)
        view_->let_go(device_path_);
    view_ = nullptr;
}

BluezObjectView::Attention BluezObjectView::attend_every_device()
{
    return Attention(this, QString());
}

QCoro::Task<BluezObjectView::Attention> BluezObjectView::attend_device(QString path, std::chrono::milliseconds limit)
{
    Attention attention(this, path);
    if (devices_.value(path).refreshing) {
        // Its answer is awaited; its coming brings the limit forward to now.
        QTimer wait;
        wait.setSingleShot(true);
        QObject::connect(this, &BluezObjectView::device_refreshed, &wait, [&wait, &path](const QString &refreshed) {
            if (refreshed == path)
                wait.start(0);
        });
        wait.start(limit);
        co_await wait;
    }
    co_return attention;
}

void BluezObjectView::take(const QString &device_path)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (device_path.isEmpty()) {
        if (every_device_++ == 0) {
            bus.connect(bluez_service, QString(), properties_interface, bluez_signal::properties_changed,
                        {device_interface}, QString(), this, SLOT(on_signal(QDBusMessage)));
        }
        return;
    }
    DeviceWatch &watch = devices_[device_path];
    if (watch.holders++ > 0)
        return;
    // The match rule goes to the bus before the question, so no change is lost between the two.
    bus.connect(bluez_service, device_path, properties_interface, bluez_signal::properties_changed, {device_interface},
                QString(), this, SLOT(on_device_signal(QDBusMessage)));
    refresh_device(device_path);
}

void BluezObjectView::let_go(const QString &device_path)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (device_path.isEmpty()) {
        if (--every_device_ == 0) {
            bus.disconnect(bluez_service, QString(), properties_interface, bluez_signal::properties_changed,
                           {device_interface}, QString(), this, SLOT(on_signal(QDBusMessage)));
            devices_behind_ = true;
            ++unattended_since_;
        }
        return;
    }
    const auto watch = devices_.find(device_path);
    if (watch == devices_.end() || --watch->holders > 0)
        return;
    const bool refreshing = watch->refreshing;
    devices_.erase(watch);
    bus.disconnect(bluez_service, device_path, properties_interface, bluez_signal::properties_changed,
                   {device_interface}, QString(), this, SLOT(on_device_signal(QDBusMessage)));
    if (refreshing)
        Q_EMIT device_refreshed(device_path);
}

void BluezObjectView::refresh_device(const QString &path)
{
    devices_[path].refreshing = true;
    QDBusMessage request =
        QDBusMessage::createMethodCall(bluez_service, path, properties_interface, bluez_method::get_all);
    request.setArguments({device_interface});
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(request), this);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, path] {
        watcher->deleteLater();
        const auto watch = devices_.find(path);
        if (watch == devices_.end())
            return; // nobody attends to it any more
        watch->refreshing = false;
        const QDBusPendingReply<QVariantMap> reply = *watcher;
        // The answer is newer than every change heard before it and older than every one after it.
        // It is taken in without a change signal of its own: a change announced by BlueZ means
        // something to a link (its end), a difference found here does not.
        const auto object = objects_.find(QDBusObjectPath(path));
        if (!reply.isError() && object != objects_.end() && object->contains(device_interface))
            object->insert(device_interface, reply.value());
        Q_EMIT device_refreshed(path);
    });
}

QCoro::Task<BluezObjectView::Look> BluezObjectView::look(std::chrono::milliseconds limit_for_load)
{
    const QDeadlineTimer deadline(limit_for_load);
    if (loading_) {
        // Another task's load is on its way: its answer is this one's too.
        // Its end brings the limit forward to now, so one wait serves both.
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(this, &BluezObjectView::load_ended, &limit, [&limit] { limit.start(0); });
        limit.start(limit_for_load);
        co_await limit;
    }
    // A load that was under way before every device was attended to may have missed their changes.
    if (loaded_ && !refresh_due())
        co_return Look{objects_, {}};
    if (loading_)
        co_return Look{{}, QDBusError(QDBusError::Timeout, QStringLiteral("BlueZ did not list its objects in time"))};
    const std::chrono::milliseconds left =
        std::max(std::chrono::milliseconds(deadline.remainingTime()), std::chrono::milliseconds(0));
    const Look loaded = co_await load(left);
    co_return loaded;
}

QCoro::Task<BluezObjectView::Look> BluezObjectView::load(std::chrono::milliseconds limit)
{
    loading_ = true;
    held_.clear();
    ++loads_;
    // Attended to from before the question to the answer, Device1's changes since are all heard.
    const bool attended = every_device_ > 0;
    const int unattended = unattended_since_;
    const QDBusMessage request = QDBusMessage::createMethodCall(
        bluez_service, QStringLiteral("/"), object_manager_interface, bluez_method::get_managed_objects);
    QDBusPendingCall call =
        QDBusConnection::systemBus().asyncCall(request, int(std::max(limit, std::chrono::milliseconds(1)).count()));
    co_await call;
    const QDBusPendingReply<ObjectMap> reply(call);
    loading_ = false;
    Look answer;
    if (reply.isError()) {
        held_.clear();
        answer.error = reply.error();
    } else {
        objects_ = reply.value();
        loaded_ = true;
        if (attended && unattended == unattended_since_)
            devices_behind_ = false;
        for (const QDBusMessage &message : std::as_const(held_))
            apply(message);
        held_.clear();
        answer.objects = objects_;
    }
    Q_EMIT load_ended();
    co_return answer;
}

void BluezObjectView::on_signal(const QDBusMessage &message)
{
    if (message.member() == bluez_signal::properties_changed && !message.arguments().isEmpty()
        && message.arguments().constFirst().toString() == device_interface)
        ++device_changes_heard_;
    if (loading_)
        held_.append(message);
    else if (loaded_)
        apply(message);
}

void BluezObjectView::on_device_signal(const QDBusMessage &message)
{
    // While every device is attended to, the bus sends this change for both rules, and the other
    // one takes it.
    if (every_device_ > 0)
        return;
    on_signal(message);
}

void BluezObjectView::on_owner_changed(const QString &, const QString &, const QString &)
{
    // bluetoothd went away or came back: what it held is gone, and a new one is asked afresh.
    objects_.clear();
    loaded_ = false;
    held_.clear();
    // Emitted last, so slots find the view already empty.
    Q_EMIT bluez_restarted();
}

// An unknown object and an unknown interface both give an empty map, just as an interface without
// properties does.
QVariantMap BluezObjectView::properties(const QString &path, const QString &interface) const
{
    const auto object = objects_.constFind(QDBusObjectPath(path));
    if (object == objects_.cend())
        return {};
    return object->value(interface);
}

void BluezObjectView::apply(const QDBusMessage &message)
{
    const QList<QVariant> args = message.arguments();
    const QString member = message.member();
    if (member == bluez_signal::interfaces_added && args.size() >= 2) {
        const QDBusObjectPath path = qvariant_cast<QDBusObjectPath>(args.at(0));
        const InterfaceMap added = qdbus_cast<InterfaceMap>(args.at(1));
        InterfaceMap &interfaces = objects_[path];
        for (auto it = added.cbegin(); it != added.cend(); ++it)
            interfaces.insert(it.key(), it.value());
        Q_EMIT interfaces_added(path.path(), added);
    } else if (member == bluez_signal::interfaces_removed && args.size() >= 2) {
        const QDBusObjectPath path = qvariant_cast<QDBusObjectPath>(args.at(0));
        const auto found = objects_.find(path);
        if (found == objects_.end())
            return;
        const QStringList removed = qdbus_cast<QStringList>(args.at(1));
        for (const QString &interface : removed)
            found->remove(interface);
        if (found->isEmpty())
            objects_.erase(found);
        Q_EMIT interfaces_removed(path.path(), removed);
    } else if (member == bluez_signal::properties_changed && args.size() >= 3) {
        // Only for an interface BlueZ announced on an object it holds.
        const auto object = objects_.find(QDBusObjectPath(message.path()));
        if (object == objects_.end())
            return;
        const auto interface = object->find(args.at(0).toString());
        if (interface == object->end())
            return;
        const QVariantMap changed = qdbus_cast<QVariantMap>(args.at(1));
        const QStringList invalidated = qdbus_cast<QStringList>(args.at(2));
        for (auto it = changed.cbegin(); it != changed.cend(); ++it)
            interface->insert(it.key(), it.value());
        for (const QString &name : invalidated)
            interface->remove(name);
        Q_EMIT properties_changed(message.path(), args.at(0).toString(), changed, invalidated);
    }
}
