// SPDX-License-Identifier: MIT
#pragma once

#include "bluetooth/bluez/vocabulary.h"

#include <QCoro/QCoroTask>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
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
//
// Where many devices are about and another program keeps a discovery on, bluetoothd announces
// thousands of new strengths a second, each a change of a Device1. The bus sends the view only
// what someone here attends to: always the objects that come and go and the changes of every
// interface but Device1 (adapters, GATT services, characteristics and descriptors); Device1's
// changes of every device while a scan holds an Attention for them all, and of one device while a
// delivery holds an Attention for it. What the view did not hear meanwhile is not trusted: a look
// under an Attention for every device loads the whole tree again when devices went unattended
// since the last load, and an Attention for one device asks BlueZ for that device's properties
// once it is in place.
class BluezObjectView : public QObject
{
    Q_OBJECT

public:
    // While it lives, the view hears Device1's changes of the devices it was taken for. Moved, not
    // copied; an empty one (default-made or moved from) holds nothing.
    class Attention
    {
    public:
        Attention() = default;
        Attention(Attention &&other) noexcept;
        Attention &operator=(Attention &&other) noexcept;
        Attention(const Attention &) = delete;
        Attention &operator=(const Attention &) = delete;
        ~Attention();

    private:
        friend class BluezObjectView;
        Attention(BluezObjectView *view, QString device_path);
        void release();

        QPointer<BluezObjectView> view_;
        QString device_path_; // empty: every device
    };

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

    // Device1's changes of every device (a scan): the next look loads the tree again when devices
    // went unattended since the last load.
    [[nodiscard]] Attention attend_every_device();
    // Device1's changes of the device at `path` (a delivery), its properties asked of BlueZ once the
    // bus sends its changes, when nobody attended to it: done when BlueZ answered, or after `limit`
    // (a device BlueZ does not hold has nothing to ask for, and its InterfacesAdded brings it whole).
    QCoro::Task<Attention> attend_device(QString path, std::chrono::milliseconds limit);
    // How many changes of a Device1 reached the view, heard or not: what the bus sent it.
    [[nodiscard]] int device_changes_heard() const { return device_changes_heard_; }

Q_SIGNALS:
    void load_ended();
    // Each change as it is applied to the view, after the view holds it.
    void interfaces_added(const QString &path, const InterfaceMap &interfaces);
    void interfaces_removed(const QString &path, const QStringList &interfaces);
    void properties_changed(const QString &path, const QString &interface, const QVariantMap &changed,
                            const QStringList &invalidated);
    // bluetoothd went away or came back: everything it held is gone.
    void bluez_restarted();
    // BlueZ's answer with a device's properties came (or none will).
    void device_refreshed(const QString &path);

private Q_SLOTS:
    void on_signal(const QDBusMessage &message);
    void on_device_signal(const QDBusMessage &message);
    void on_owner_changed(const QString &service, const QString &old_owner, const QString &new_owner);

private:
    QCoro::Task<Look> load(std::chrono::milliseconds limit);
    void apply(const QDBusMessage &message);
    // Counts one in, the bus's match rule added for the first; for one device, its properties
    // asked for then.
    void take(const QString &device_path);
    void let_go(const QString &device_path);
    // Devices' properties may be behind BlueZ's where a scan attends to them all.
    [[nodiscard]] bool refresh_due() const { return devices_behind_ && every_device_ > 0; }
    void refresh_device(const QString &path);

    ObjectMap objects_;
    bool loaded_ = false;
    bool loading_ = false;
    QDBusError load_error_;
    // Signals that came while the tree was on its way, applied over it once it is there: a change
    // sent before BlueZ answered is then applied twice, which changes nothing.
    QList<QDBusMessage> held_;
    QDBusServiceWatcher *owner_watch_ = nullptr;
    int loads_ = 0;

    // Who attends to Device1's changes: of every device, and of each one by path (how many, and
    // whether BlueZ's answer with its properties is on its way).
    struct DeviceWatch
    {
        int holders = 0;
        bool refreshing = false;
    };
    int every_device_ = 0;
    QHash<QString, DeviceWatch> devices_;
    // Device1's changes went unheard (nobody attended to every device) since the last load; counts
    // the times every_device_ fell to 0, so that a load knows whether it was attended to throughout.
    bool devices_behind_ = true;
    int unattended_since_ = 0;
    int device_changes_heard_ = 0;
};
