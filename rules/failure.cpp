// SPDX-License-Identifier: MIT
#include "rules/failure.h"

#include <QMetaEnum>

// what() holds the platform's text as UTF-8 or, without one, the key's name, such as
// "err_no_answer", not its catalogue wording.
BleError::BleError(FailureKind kind, TextArgs args, const QString &platform_text)
    : std::runtime_error(platform_text.isEmpty() ? QMetaEnum::fromType<TextKey>().valueToKey(int(failure_key(kind)))
                                                 : platform_text.toStdString()),
      kind_(kind), args_(std::move(args)), platform_text_(platform_text)
{ }
