// SPDX-License-Identifier: MIT
#pragma once

#include "rules/ble_values.h"
#include "rules/failure.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The small Bluetooth LE surface that scan and delivery talk to, over the values of ble_values.h.
// Every call may throw BleError.

// Told the services whose details are known so far, the first ones of the device in the platform's
// order; true when they settle everything the caller will look up, so the rest need no discovery.
using ServicesSettled = bool (*)(const ServiceTree &known);
using ValueHandler = std::function<void(const QByteArray &)>;

// One connected device. Destroying it releases the connection without waiting.
class BleLink
{
public:
    virtual ~BleLink() = default;
    // The services whose details were discovered, in the platform's order.
    [[nodiscard]] virtual const ServiceTree &services() const = 0;
    [[nodiscard]] virtual std::optional<CharacteristicInfo> find_characteristic(const QString &uuid) const = 0;
    virtual QCoro::Task<> subscribe(const QString &uuid, ValueHandler on_value) = 0;
    virtual QCoro::Task<> unsubscribe(const QString &uuid) = 0;
    virtual QCoro::Task<> write(const QString &uuid, const QByteArray &value, bool with_response) = 0;
    virtual QCoro::Task<QByteArray> read(const QString &uuid) = 0;
    virtual QCoro::Task<> disconnect() = 0;
};

class BlePlatform
{
public:
    virtual ~BlePlatform() = default;
    // Listens for `duration`; each device once, in the order the platform reports them.
    virtual QCoro::Task<QList<DiscoveredDevice>> discover(std::chrono::milliseconds duration) = 0;
    // Connects and resolves the service tree within `limit`; an attempt that runs out is cancelled.
    // The details of services are discovered in order until `settled` says the known ones are
    // enough (all of them without it); `services()` of the link then holds just those.
    virtual QCoro::Task<std::unique_ptr<BleLink>> connect(const QString &address, std::chrono::milliseconds limit,
                                                          ServicesSettled settled = nullptr) = 0;
    // Switches this computer's Bluetooth adapter on and returns once it is on (at once when it
    // already was). Throws power_blocked, power_denied or power_no_answer when it is refused or does
    // not come on in time, the platform's own failure otherwise; nothing else on the computer is
    // changed, and nothing is tried twice.
    virtual QCoro::Task<> power_on() = 0;
};
