// SPDX-License-Identifier: MIT
#include "fuzz_support.h"
#include "rules/reply_format.h"

#include <QByteArray>
#include <optional>
#include <unicode/uchar.h>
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

// Whether ICU counts `c` among the characters that must not act in a shown line: controls, line
// and paragraph separators, bidirectional embeddings, overrides and isolates.
[[nodiscard]] bool acts(UChar32 c)
{
    const int8_t type = u_charType(c);
    if (type == U_CONTROL_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR)
        return true;
    switch (u_charDirection(c)) {
    case U_LEFT_TO_RIGHT_EMBEDDING:
    case U_LEFT_TO_RIGHT_OVERRIDE:
    case U_RIGHT_TO_LEFT_EMBEDDING:
    case U_RIGHT_TO_LEFT_OVERRIDE:
    case U_POP_DIRECTIONAL_FORMAT:
    case U_LEFT_TO_RIGHT_ISOLATE:
    case U_RIGHT_TO_LEFT_ISOLATE:
    case U_FIRST_STRONG_ISOLATE:
    case U_POP_DIRECTIONAL_ISOLATE:
        return true;
    default:
        return false;
    }
}

[[nodiscard]] bool holds_right_to_left(const QString &text)
{
    const std::u16string_view units(reinterpret_cast<const char16_t *>(text.utf16()), size_t(text.size()));
    for (int32_t i = 0; i < int32_t(units.size());) {
        UChar32 c;
        U16_NEXT(units.data(), i, int32_t(units.size()), c);
        const UCharDirection direction = u_charDirection(c);
        if (direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC || direction == U_ARABIC_NUMBER)
            return true;
    }
    return false;
}

// The text that `shown` stands for: its outer isolate taken off (when `isolated`, where each mark
// is isolated left to right too) and each "<U+XXXX>" read back as its character. std::nullopt
// when a character that acts was left as it is, or "<U+" starts something that is no mark.
[[nodiscard]] std::optional<QString> read_back(QString shown, bool isolated)
{
    if (isolated) {
        if (shown.size() < 2 || shown.front() != QChar(0x2068) || shown.back() != QChar(0x2069))
            return std::nullopt;
        shown = shown.sliced(1, shown.size() - 2);
    }
    const QString mark_start = isolated ? QStringLiteral("\u2066<U+") : QStringLiteral("<U+");
    const QString mark_end = isolated ? QStringLiteral(">\u2069") : QStringLiteral(">");
    QString text;
    for (qsizetype i = 0; i < shown.size();) {
        if (QStringView(shown).sliced(i).startsWith(mark_start)) {
            const qsizetype digits_at = i + mark_start.size();
            if (digits_at + 4 + mark_end.size() > shown.size()
                || QStringView(shown).sliced(digits_at + 4, mark_end.size()) != mark_end)
                return std::nullopt;
            const QString digits = shown.sliced(digits_at, 4);
            bool ok = false;
            const uint code = digits.toUInt(&ok, 16);
            if (!ok || digits != digits.toUpper())
                return std::nullopt;
            text += QChar(char16_t(code));
            i = digits_at + 4 + mark_end.size();
            continue;
        }
        if (acts(shown.at(i).unicode()) || QStringView(shown).sliced(i).startsWith(u"<U+"))
            return std::nullopt;
        text += shown.at(i);
        ++i;
    }
    return text;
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
    FUZZ_CHECK(!text.isEmpty());
    // Nothing in what is shown acts but the isolate around right-to-left text, and the marks read
    // back to exactly the text: the reply itself with only its ends cut.
    const std::optional<QString> read = read_back(shown, holds_right_to_left(text));
    FUZZ_CHECK(read.has_value());
    FUZZ_CHECK(*read == text);
    FUZZ_CHECK(!is_trimmable(first_code_point(*read)));
    FUZZ_CHECK(!is_trimmable(last_code_point(*read)));
    FUZZ_CHECK(payload.contains(read->toUtf8()));
    return 0;
}
