// SPDX-License-Identifier: MIT
#include "rules/command_set.h"

#include <unicode/uchar.h>

namespace {

// One code point of a UTF-16 string and how many units it takes. A lone surrogate is its own
// "code point" so that it is seen, counted and kept rather than skipped.
struct Step
{
    char32_t code_point;
    qsizetype units;
};

[[nodiscard]] Step code_point_at(const QString &text, qsizetype i)
{
    const QChar first = text.at(i);
    if (first.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
        return {QChar::surrogateToUcs4(first, text.at(i + 1)), 2};
    return {first.unicode(), 1};
}

[[nodiscard]] Step code_point_before(const QString &text, qsizetype end)
{
    const QChar last = text.at(end - 1);
    if (last.isLowSurrogate() && end >= 2 && text.at(end - 2).isHighSurrogate())
        return {QChar::surrogateToUcs4(text.at(end - 2), last), 2};
    return {last.unicode(), 1};
}

[[nodiscard]] QList<char32_t> code_points(const QString &text)
{
    QList<char32_t> result;
    for (qsizetype i = 0; i < text.size();) {
        const Step step = code_point_at(text, i);
        result.append(step.code_point);
        i += step.units;
    }
    return result;
}

[[nodiscard]] bool is_surrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

// The device takes a maximum volume from 8 to 30.
constexpr int min_volume = 8;
constexpr int max_volume = 30;

// True when `text` is made only of decimal digits (any script) spelling a number in the volume
// range. The running value is capped just above the range, so any length is read in one pass
// without overflow.
[[nodiscard]] bool is_valid_volume(const QString &text)
{
    int value = 0;
    for (const char32_t c : code_points(text)) {
        if (is_surrogate(c) || u_charType(static_cast<UChar32>(c)) != U_DECIMAL_DIGIT_NUMBER)
            return false;
        value = value * 10 + u_charDigitValue(static_cast<UChar32>(c));
        if (value > max_volume)
            value = max_volume + 1;
    }
    return value >= min_volume && value <= max_volume;
}

// The PIN is four digits; superscript and other "digit" numerics count as well as decimal ones.
[[nodiscard]] bool is_valid_pin(const QString &text)
{
    const QList<char32_t> points = code_points(text);
    if (points.size() != 4)
        return false;
    for (const char32_t c : points) {
        if (is_surrogate(c))
            return false;
        const int type = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
        if (type != U_NT_DECIMAL && type != U_NT_DIGIT)
            return false;
    }
    return true;
}

} // namespace

bool is_trimmable(char32_t code_point)
{
    // Surrogate values are never whole characters here, and ICU must not see values past U+10FFFF.
    if (code_point > 0x10FFFF || is_surrogate(code_point))
        return false;
    const auto c = static_cast<UChar32>(code_point);
    if (u_charType(c) == U_SPACE_SEPARATOR)
        return true;
    const UCharDirection direction = u_charDirection(c);
    return direction == U_WHITE_SPACE_NEUTRAL || direction == U_BLOCK_SEPARATOR || direction == U_SEGMENT_SEPARATOR;
}

QString trim_text(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end) {
        const Step step = code_point_at(text, begin);
        if (!is_trimmable(step.code_point))
            break;
        begin += step.units;
    }
    while (end > begin) {
        const Step step = code_point_before(text, end);
        if (!is_trimmable(step.code_point))
            break;
        end -= step.units;
    }
    return text.sliced(begin, end - begin);
}

QString build_command(const QString &cmd_text, const QString &val_text)
{
    QString command = trim_text(cmd_text);
    // The separator is added once below, so any the user typed at the end go; blanks left
    // in front of them are part of what was typed and stay.
    while (command.endsWith(u'&'))
        command.chop(1);
    const QString value = trim_text(val_text);
    if (command.isEmpty())
        return value;
    return command + u'&' + value;
}

UpdateCommands build_update_commands(const QString &name, const QString &volume, bool use_pin, const QString &pin)
{
    UpdateCommands result;

    const QString name_text = trim_text(name);
    if (!name_text.isEmpty())
        result.commands.append(QStringLiteral("BTNAME&") + name_text);

    const QString volume_text = trim_text(volume);
    if (!volume_text.isEmpty()) {
        if (!is_valid_volume(volume_text))
            return {{}, TextKey::warn_volume};
        // Sent as typed: the device reads the digits itself.
        result.commands.append(QStringLiteral("SETMAXVOL&") + volume_text);
    }

    if (use_pin) {
        const QString pin_text = trim_text(pin);
        if (!is_valid_pin(pin_text))
            return {{}, TextKey::warn_pin};
        // BTPIN0 switches PIN pairing on, BTPIN sets the PIN itself.
        result.commands.append(QStringLiteral("BTPIN0&"));
        result.commands.append(QStringLiteral("BTPIN&") + pin_text);
    } else {
        result.commands.append(QStringLiteral("BTPIN1&"));
    }

    // The unit takes the new settings on restart.
    result.commands.append(QStringLiteral("BTRESAT&"));
    return result;
}

QString masked_for_log(const QString &command)
{
    const qsizetype separator = command.indexOf(u'&');
    if (separator < 0 || QStringView(command).first(separator) != u"BTPIN")
        return command;
    const QString pin = command.sliced(separator + 1);
    return command.first(separator + 1) + QString(code_points(pin).size(), u'*');
}

std::optional<QByteArray> encode_command(const QString &command)
{
    for (qsizetype i = 0; i < command.size();) {
        const Step step = code_point_at(command, i);
        if (is_surrogate(step.code_point))
            return std::nullopt;
        i += step.units;
    }
    return command.toUtf8();
}
