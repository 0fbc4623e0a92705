// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QString>
#include <memory>

class BluezObjectView;
class UnitConnection;

// This program's units, one UnitConnection per address for as long as anything uses it: a seat, an
// opening, a release under way. One that nothing uses any more is gone, and the next link to its
// address starts afresh. Used on one thread (the worker's).
class UnitConnections
{
public:
    explicit UnitConnections(BluezObjectView &view) : view_(view) { }

    // The unit at `address` (any case), made when nothing uses one.
    [[nodiscard]] std::shared_ptr<UnitConnection> of(const QString &address);
    // How many units something uses now.
    [[nodiscard]] int in_use() const;

private:
    BluezObjectView &view_;
    QHash<QString, std::weak_ptr<UnitConnection>> units_; // by upper-case address
};
