// SPDX-License-Identifier: MIT
#pragma once

#include "device/ble.h"
#include "device/narrator.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

// Where the device's replies can be heard (notify/indicate) and where they can be read.
struct ReplyChannels
{
    QStringList notify_uuids;
    QStringList read_uuids;
};

// One characteristic together with the service that holds it. Both point into the tree they were
// taken from, which must outlive them.
using CharacteristicRef = std::pair<const ServiceInfo *, const CharacteristicInfo *>;

// Every characteristic of every service, in the order of the tree.
[[nodiscard]] QList<CharacteristicRef> iter_characteristics(const ServiceTree &tree);

// The characteristics to listen to and read for replies. Those of the unit's own service are
// preferred; without any there, every readable or notifying characteristic is used. Each one
// chosen is logged.
[[nodiscard]] ReplyChannels get_reply_characteristics(const ServiceTree &tree, Narrator &narrator);

// True when the known first services of a device (see ServicesSettled) already decide what a
// delivery looks up: the command characteristic is among them (the first one with its UUID is the
// one used), and so is the unit's own service with a reply candidate (then no other service's
// characteristics are chosen). Services after those need no discovery.
[[nodiscard]] bool delivery_services_settled(const ServiceTree &known);

// The log line for a reply that came from `uuid`.
[[nodiscard]] QString reply_line(const Narrator &narrator, const QString &uuid, const QByteArray &payload);
