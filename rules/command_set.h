// SPDX-License-Identifier: MIT
#pragma once

#include "rules/text_keys.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// True for a space separator (Zs) or a code point of bidirectional class WS, B or S: the blanks
// that are cut from both ends of every field before it becomes part of a command.
[[nodiscard]] bool is_trimmable(char32_t code_point);

// `text` without trimmable code points at either end. Inner characters and lone surrogates stay.
[[nodiscard]] QString trim_text(const QString &text);

// One manual row: "command&value", the value alone when the command is blank, "" when both are.
[[nodiscard]] QString build_command(const QString &cmd_text, const QString &val_text);

// The commands of the Bluetooth update form, or the warning that refuses the form.
struct UpdateCommands
{
    QStringList commands;           // empty when refused
    std::optional<TextKey> refusal; // warn_volume or warn_pin; none when the commands may be sent
};

[[nodiscard]] UpdateCommands build_update_commands(const QString &name, const QString &volume, bool use_pin,
                                                   const QString &pin);

// The command as it may appear in the log: the PIN of a "BTPIN&…" command is starred out.
[[nodiscard]] QString masked_for_log(const QString &command);

// The bytes written to the characteristic: plain UTF-8, nothing added. std::nullopt when the
// command holds an unpaired surrogate, which has no UTF-8 form.
[[nodiscard]] std::optional<QByteArray> encode_command(const QString &command);
