// SPDX-License-Identifier: MIT
#include "device/failure.h"

#include <QMetaEnum>

// Without a platform text, what() holds only the name of the catalogue key; the wording waits for
// failure_text, which knows the language.
BleError::BleError(FailureKind kind, TextArgs args, const QString &platform_text)
    : std::runtime_error(platform_text.isEmpty() ? QMetaEnum::fromType<TextKey>().valueToKey(int(failure_key(kind)))
                                                 : platform_text.toStdString()),
      kind_(kind), args_(std::move(args)), platform_text_(platform_text)
{ }

QString failure_text(const BleError &error, const Narrator &narrator)
{
    // The platform's text goes out as it is, untranslated.
    if (!error.platform_text().isEmpty())
        return error.platform_text();
    return narrator.t(failure_key(error.kind()), error.args());
}
