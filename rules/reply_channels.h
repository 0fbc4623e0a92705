// SPDX-License-Identifier: MIT
#pragma once

#include "rules/ble_values.h"

#include <QList>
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

// The characteristics to listen to and read for replies, in the order of the tree. Those of the
// unit's own service are preferred; without any there, every readable or notifying characteristic
// is used. They point into `tree`.
[[nodiscard]] QList<const CharacteristicInfo *> chosen_reply_characteristics(const ServiceTree &tree);

// The channels of the chosen characteristics: each that notifies or indicates is listened to, each
// that can be read is read, every UUID once.
[[nodiscard]] ReplyChannels reply_channels_of(const QList<const CharacteristicInfo *> &chosen);

// True when the known first services of a device (see ServicesSettled) already decide what a
// delivery looks up: the command characteristic is among them (the first one with its UUID is the
// one used), and so is the unit's own service with a reply candidate (then no other service's
// characteristics are chosen). Services after those need no discovery.
[[nodiscard]] bool delivery_services_settled(const ServiceTree &known);
