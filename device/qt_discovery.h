// SPDX-License-Identifier: MIT
#pragma once

#include "device/ble.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>

// The one LE discovery of this process. BlueZ keeps one discovery per adapter and D-Bus client, and
// Qt's agent ends it when the agent stops, so two agents of one process end each other's discovery:
// scans and searches for one device join this one, which runs for as long as anyone needs it.
// Used on one thread (the worker's).
class SharedDiscovery
{
public:
    SharedDiscovery();
    ~SharedDiscovery();
    SharedDiscovery(const SharedDiscovery &) = delete;
    SharedDiscovery &operator=(const SharedDiscovery &) = delete;

    // The devices heard while listening for `duration`, each once in the order first heard, with
    // the last report of it; those the running discovery had heard before are included. A device
    // that BlueZ holds but did not hear comes with strength 0. Throws BleError when the discovery
    // fails.
    QCoro::Task<QList<QBluetoothDeviceInfo>> listen(std::chrono::milliseconds duration);
    // Listens until the device with `address` is heard or `limit` runs out; true when heard.
    // Throws BleError when the discovery fails.
    QCoro::Task<bool> find(const QBluetoothAddress &address, std::chrono::milliseconds limit);

private:
    struct Listener
    {
        std::function<void(const QBluetoothDeviceInfo &)> heard;
        std::function<void(const BleError &)> failed;
        bool active = true; // false once it left: its callbacks refer to a wait that is over
    };
    using ListenerHandle = std::shared_ptr<Listener>;
    // Registers a listener and starts the discovery if none runs.
    ListenerHandle join(std::function<void(const QBluetoothDeviceInfo &)> heard,
                        std::function<void(const BleError &)> failed);
    void start_agent();
    // Stops an agent that is no longer wanted and deletes it once it has stopped.
    static void retire(QBluetoothDeviceDiscoveryAgent *agent);
    void leave(const ListenerHandle &listener);
    void report(const QBluetoothDeviceInfo &info);
    void fail(const BleError &error);

    std::unique_ptr<QBluetoothDeviceDiscoveryAgent> agent_;
    std::list<ListenerHandle> listeners_;
    bool starting_ = false; // inside the agent's start()
};
