// SPDX-License-Identifier: MIT
#include "bluetooth/bluez/object_view.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroTimer>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QTimer>
#include <memory>

namespace {

void register_types()
{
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
    bus.connect(bluez_service, QString(), properties_interface, bluez_signal::properties_changed, this,
                SLOT(on_signal(QDBusMessage)));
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
    bus.disconnect(bluez_service, QString(), properties_interface, bluez_signal::properties_changed, this,
                   SLOT(on_signal(QDBusMessage)));
}

QCoro::Task<BluezObjectView::Look> BluezObjectView::look(std::chrono::milliseconds limit_for_load)
{
    if (loading_) {
        // Another task's load is on its way: its answer is this one's too.
        // Its end brings the limit forward to now, so one wait serves both.
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(this, &BluezObjectView::load_ended, &limit, [&limit] { limit.start(0); });
        limit.start(limit_for_load);
        co_await limit;
    }
    if (loaded_)
        co_return Look{objects_, {}};
    if (loading_)
        co_return Look{{}, QDBusError(QDBusError::Timeout, QStringLiteral("BlueZ did not list its objects in time"))};
    const Look loaded = co_await load(limit_for_load);
    co_return loaded;
}

QCoro::Task<BluezObjectView::Look> BluezObjectView::load(std::chrono::milliseconds limit)
{
    loading_ = true;
    held_.clear();
    ++loads_;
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
    if (loading_)
        held_.append(message);
    else if (loaded_)
        apply(message);
}

void BluezObjectView::on_owner_changed(const QString &, const QString &, const QString &)
{
    // bluetoothd went away or came back: what it held is gone, and a new one is asked afresh.
    objects_.clear();
    loaded_ = false;
    held_.clear();
    Q_EMIT bluez_restarted();
}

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
