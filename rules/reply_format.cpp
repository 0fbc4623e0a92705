// SPDX-License-Identifier: MIT
#include "rules/reply_format.h"

#include "rules/command_set.h"
#include "rules/text_keys.h"
#include "rules/visible_text.h"

#include <QStringDecoder>

namespace {

// The text of `payload`, or an empty string when it is not well-formed UTF-8.
//
// Qt 6.4's decoder flags every ill-formed case the device could send us (stray or invalid bytes,
// overlong forms, encoded surrogates, values past U+10FFFF) through hasError(). Stateless makes a
// sequence cut off at the end an error too instead of being held for a next chunk, and
// ConvertInitialBom keeps a leading U+FEFF as the character it is rather than dropping it.
// tst_reply_format checks each of these cases, so a decoder that turns lenient is caught there.
[[nodiscard]] QString strict_utf8(const QByteArray &payload)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(payload);
    if (decoder.hasError())
        return {};
    return text;
}

[[nodiscard]] QString hex_bytes(const QByteArray &payload)
{
    return QString::fromLatin1(payload.toHex(' ').toUpper());
}

} // namespace

QString format_response(const QByteArray &payload)
{
    if (payload.isEmpty())
        return fixed_text::empty_reply.toString();
    const QString text = trim_text(strict_utf8(payload));
    // Trimmed first: the line end that closes most replies goes rather than showing as a mark.
    if (!text.isEmpty())
        return visible_text(text);
    return hex_bytes(payload);
}
