// SPDX-License-Identifier: MIT
#include "rules/reply_channels.h"

#include "rules/unit_uuids.h"

// Narrows a GATT service tree down to the UUIDs on which replies are heard or read. The tree is
// first flattened into pairs of pointers, which both the choice of characteristics and the check
// for settled services walk in tree order. The chosen pointers are then turned into lists of
// UUIDs, and the tree must stay alive and unchanged until that is done.
QList<CharacteristicRef> iter_characteristics(const ServiceTree &tree)
{
    QList<CharacteristicRef> result;
    for (const ServiceInfo &service : tree) {
        for (const CharacteristicInfo &characteristic : service.characteristics)
            result.append({&service, &characteristic});
    }
    return result;
}

namespace {

// A characteristic the device may answer on: one that can be read or that notifies or indicates.
bool is_reply_candidate(const CharacteristicInfo &characteristic)
{
    const QStringList &props = characteristic.properties;
    return props.contains(QStringLiteral("read")) || props.contains(QStringLiteral("notify"))
        || props.contains(QStringLiteral("indicate"));
}

bool is_own_service(const ServiceInfo &service)
{
    // Only the reported UUID is lowered, which works because SERVICE_UUID is written in lower
    // case.
    return service.uuid.toLower() == SERVICE_UUID;
}

} // namespace

bool delivery_services_settled(const ServiceTree &known)
{
    bool command_char = false;
    bool own_candidate = false;
    for (const auto &[service, characteristic] : iter_characteristics(known)) {
        command_char = command_char || characteristic->uuid.compare(CHAR_UUID, Qt::CaseInsensitive) == 0;
        own_candidate = own_candidate || (is_own_service(*service) && is_reply_candidate(*characteristic));
    }
    // The two may come from different services: the command characteristic counts wherever it is
    // found.
    return command_char && own_candidate;
}

QList<const CharacteristicInfo *> chosen_reply_characteristics(const ServiceTree &tree)
{
    QList<const CharacteristicInfo *> preferred;
    QList<const CharacteristicInfo *> fallback;
    for (const auto &[service, characteristic] : iter_characteristics(tree)) {
        if (!is_reply_candidate(*characteristic))
            continue;
        // Candidates of the unit's own service go in here too, but this list is returned only when
        // there are none of those.
        fallback.append(characteristic);
        if (is_own_service(*service))
            preferred.append(characteristic);
    }
    return preferred.isEmpty() ? fallback : preferred;
}

ReplyChannels reply_channels_of(const QList<const CharacteristicInfo *> &chosen)
{
    const QString read = QStringLiteral("read");
    const QString notify = QStringLiteral("notify");
    const QString indicate = QStringLiteral("indicate");

    ReplyChannels channels;
    for (const CharacteristicInfo *characteristic : chosen) {
        const QString &uuid = characteristic->uuid;
        const QStringList &props = characteristic->properties;
        // A characteristic with both "read" and "notify" lands in both lists. A UUID repeated in
        // another service keeps its first place.
        if ((props.contains(notify) || props.contains(indicate)) && !channels.notify_uuids.contains(uuid))
            channels.notify_uuids.append(uuid);
        if (props.contains(read) && !channels.read_uuids.contains(uuid))
            channels.read_uuids.append(uuid);
    }
    return channels;
}
