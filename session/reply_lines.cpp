// SPDX-License-Identifier: MIT
#include "session/reply_lines.h"

#include "rules/reply_format.h"

ReplyChannels get_reply_characteristics(const ServiceTree &tree, Narrator &narrator)
{
    const QList<const CharacteristicInfo *> chosen = chosen_reply_characteristics(tree);
    for (const CharacteristicInfo *characteristic : chosen) {
        QStringList sorted = characteristic->properties;
        sorted.sort();
        narrator.log(
            narrator.t(TextKey::log_char,
                       {{QStringLiteral("uuid"), characteristic->uuid}, {QStringLiteral("props"), sorted.join(u'/')}}));
    }
    return reply_channels_of(chosen);
}

QString reply_line(const Narrator &narrator, const QString &uuid, const QByteArray &payload)
{
    return narrator.t(TextKey::log_recv,
                      {{QStringLiteral("data"), uuid + QStringLiteral(": ") + format_response(payload)}});
}
