// SPDX-License-Identifier: MIT
#pragma once

#include "bluetooth/ble.h"

#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QString>
#include <chrono>
#include <memory>

class BluezDiscovery;
class BluezObjectView;
class UnitConnection;

// The steps of opening one link to a unit, in order, within the one limit of the whole attempt:
// the unit looked for when BlueZ does not hold it, Device1.Connect with the passing refusals tried
// again, ServicesResolved, and the service tree as it settles. Each step throws BleError.
class LinkOpening
{
public:
    LinkOpening(BluezObjectView &view, std::shared_ptr<UnitConnection> unit, BluezDiscovery &discovery,
                const QString &address, std::chrono::milliseconds limit);

    // What is left of the limit.
    [[nodiscard]] std::chrono::milliseconds left() const;
    // Running out of the limit.
    [[nodiscard]] const BleError &no_connection() const { return no_connection_; }

    QCoro::Task<> connect_device();
    // BlueZ answered this opening's Connect.
    [[nodiscard]] bool answered() const { return answered_; }
    // Out of time, the attempt was called off and the unit is being released.
    [[nodiscard]] bool called_off() const { return called_off_; }
    QCoro::Task<> await_services();
    // Reads the service tree into the unit, waiting a little for services announced after
    // ServicesResolved until `settled` says the tree holds what the caller looks up.
    QCoro::Task<> await_tree(ServicesSettled settled);

private:
    QCoro::Task<> reach_unit();
    // `failure` as it is, or the unit paired over classic Bluetooth only, where no GATT service is.
    QCoro::Task<BleError> classic_or(const BleError &failure);

    BluezObjectView &view_;
    const std::shared_ptr<UnitConnection> unit_;
    BluezDiscovery &discovery_;
    const QString address_;
    const QDeadlineTimer deadline_;
    const BleError no_connection_;
    const BleError no_services_ = BleError(FailureKind::no_services);
    bool answered_ = false;
    bool called_off_ = false;
};
