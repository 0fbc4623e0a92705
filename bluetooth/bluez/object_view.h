// SPDX-License-Identifier: MIT
#pragma once

#include "bluetooth/bluez/vocabulary.h"

#include <QCoro/QCoroTask>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <chrono>

class QDBusServiceWatcher;

using InterfaceMap = QMap<QString, QVariantMap>;
using ObjectMap = QMap<QDBusObjectPath, InterfaceMap>;

// BlueZ's objects with their interfaces and properties, as BlueZ announces them: one
// GetManagedObjects at first use, then kept current from its InterfacesAdded, InterfacesRemoved
// and PropertiesChanged signals, and loaded again once org.bluez has a new owner. A scan or a
// delivery reads the view instead of asking for the whole tree, whose size grows with every device
// BlueZ has heard.
class BluezObjectView : public QObject
{
    Q_OBJECT

public:
    // What a look at the view finds: the objects, or the bus's error when BlueZ could not be asked.
    struct Look
    {
        ObjectMap objects;
        QDBusError error;
    };

    // Made on the thread that reads it (the worker's, for the program's whole life): its signals are
    // handled there. The platform owns the program's one view and hands it to what reads it.
    BluezObjectView();
    ~BluezObjectView() override;

    // The objects as BlueZ last announced them, loaded first when the view holds none (at first
    // use, after a failed load, or since bluetoothd went away or came back); the load waits at most
    // `limit`.
    QCoro::Task<Look> look(std::chrono::milliseconds limit);
    // How many times the whole tree was asked for.
    [[nodiscard]] int loads() const { return loads_; }
    // The objects as they stand now, without asking BlueZ: empty until a look loaded them.
    [[nodiscard]] const ObjectMap &objects() const { return objects_; }
    // One interface of one object as it stands now; empty when BlueZ does not hold it.
    [[nodiscard]] QVariantMap properties(const QString &path, const QString &interface) const;

Q_SIGNALS:
    void load_ended();
    // Each change as it is applied to the view, after the view holds it.
    void interfaces_added(const QString &path, const InterfaceMap &interfaces);
    void interfaces_removed(const QString &path, const QStringList &interfaces);
    void properties_changed(const QString &path, const QString &interface, const QVariantMap &changed,
                            const QStringList &invalidated);
    // bluetoothd went away or came back: everything it held is gone.
    void bluez_restarted();

private Q_SLOTS:
    void on_signal(const QDBusMessage &message);
    void on_owner_changed(const QString &service, const QString &old_owner, const QString &new_owner);

private:
    QCoro::Task<Look> load(std::chrono::milliseconds limit);
    void apply(const QDBusMessage &message);

    ObjectMap objects_;
    bool loaded_ = false;
    bool loading_ = false;
    QDBusError load_error_;
    // Signals that came while the tree was on its way, applied over it once it is there: a change
    // sent before BlueZ answered is then applied twice, which changes nothing.
    QList<QDBusMessage> held_;
    QDBusServiceWatcher *owner_watch_ = nullptr;
    int loads_ = 0;
};
