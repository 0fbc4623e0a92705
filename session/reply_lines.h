// SPDX-License-Identifier: MIT
#pragma once

#include "rules/reply_channels.h"
#include "session/narrator.h"

#include <QByteArray>
#include <QString>

// What a delivery logs of the reply channels and the replies, in the narrator's words.

// The characteristics to listen to and read for replies (chosen_reply_characteristics), each one
// chosen logged with its properties.
[[nodiscard]] ReplyChannels get_reply_characteristics(const ServiceTree &tree, Narrator &narrator);

// The log line for a reply that came from `uuid`.
[[nodiscard]] QString reply_line(const Narrator &narrator, const QString &uuid, const QByteArray &payload);
