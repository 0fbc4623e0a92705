// SPDX-License-Identifier: MIT
#include "device/reply_format.h"
#include "fuzz_support.h"

#include <QByteArray>
#include <optional>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace {

// ICU's reading of well-formed UTF-8, to hold Qt's decoder to the same rule; std::nullopt for
// anything ill-formed.
[[nodiscard]] std::optional<QString> icu_decode(const QByteArray &bytes)
{
    const auto *s = reinterpret_cast<const uint8_t *>(bytes.constData());
    const int32_t length = static_cast<int32_t>(bytes.size());
    QString text;
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0)
            return std::nullopt;
        // Appended unit by unit: QString::fromUcs4 would drop a leading U+FEFF as a byte order mark.
        if (U_IS_BMP(c)) {
            text += QChar(static_cast<char16_t>(c));
        } else {
            text += QChar(U16_LEAD(c));
            text += QChar(U16_TRAIL(c));
        }
    }
    return text;
}

[[nodiscard]] bool is_upper_hex_of(const QString &text, const QByteArray &payload)
{
    if (text.size() != payload.size() * 3 - 1)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const bool ok = i % 3 == 2 ? c == u' ' : ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'));
        if (!ok)
            return false;
    }
    return QByteArray::fromHex(text.toLatin1()) == payload;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray payload(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString shown = format_response(payload);

    if (payload.isEmpty()) {
        FUZZ_CHECK(shown == QStringLiteral("(empty)"));
        return 0;
    }
    const std::optional<QString> decoded = icu_decode(payload);
    const QString text = decoded ? trim_text(*decoded) : QString();
    if (is_upper_hex_of(shown, payload)) {
        // Hex only when there is no text to show.
        FUZZ_CHECK(text.isEmpty());
        return 0;
    }
    FUZZ_CHECK(shown == text);
    FUZZ_CHECK(!shown.isEmpty());
    FUZZ_CHECK(!is_trimmable(first_code_point(shown)));
    FUZZ_CHECK(!is_trimmable(last_code_point(shown)));
    // What is shown is the reply itself with only its ends cut.
    FUZZ_CHECK(payload.contains(shown.toUtf8()));
    return 0;
}
