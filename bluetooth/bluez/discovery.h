// SPDX-License-Identifier: MIT
#pragma once

#include "bluetooth/ble.h"
#include "bluetooth/bluez/object_view.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>

// The one LE discovery of this program, on the adapter in use (the first powered one). BlueZ keeps one discovery
// session per adapter and D-Bus client, so scans and searches for one device join this one, which runs for as long as
// anyone needs it. What it hears is read from the view of BlueZ's objects: a device is heard while BlueZ holds a signal
// strength for it. Used on one thread (the worker's).
class BluezDiscovery : public QObject
{
    Q_OBJECT

public:
    explicit BluezDiscovery(BluezObjectView &view);
    ~BluezDiscovery() override;

    // The devices heard while listening for `duration`: each once, in the order first heard, with
    // the strength last heard and the names BlueZ holds when the time is up. One that BlueZ heard
    // just before (another program's discovery) counts: BlueZ drops a strength once discovery stops.
    // Throws BleError when the discovery cannot start or its adapter goes.
    QCoro::Task<QList<DiscoveredDevice>> listen(std::chrono::milliseconds duration);
    // Listens until BlueZ holds the device at `device_path`, or `limit` runs out (false). Throws
    // BleError when the discovery cannot start or its adapter goes.
    QCoro::Task<bool> find(QString device_path, std::chrono::milliseconds limit);

Q_SIGNALS:
    // A start or a stop of the discovery ended.
    void settled();
    // The adapter the discovery runs on was removed.
    void adapter_lost();

private:
    enum class State { idle, starting, running, stopping };
    // Until the discovery runs, started here when it does not; counts the caller in. Throws BleError.
    QCoro::Task<> join();
    void leave();
    // Sets the LE filter and starts discovering on the adapter in use; throws BleError.
    QCoro::Task<> start();
    void stop();
    // Keeps the discovery for `duration`; throws BleError when its adapter goes meanwhile.
    QCoro::Task<> listen_for(std::chrono::milliseconds duration);
    void on_properties_changed(const QString &path, const QString &interface, const QVariantMap &changed);
    void on_interfaces_removed(const QString &path, const QStringList &interfaces);

    BluezObjectView &view_;
    QString adapter_;
    State state_ = State::idle;
    int users_ = 0;
};
