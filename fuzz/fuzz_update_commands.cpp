// SPDX-License-Identifier: MIT
#include "fuzz_support.h"

#include <QStringList>
#include <unicode/uchar.h>

namespace {

// A second reading of the volume rule: digits mapped to ASCII, leading zeros dropped, then compared
// as text so that no integer can overflow.
[[nodiscard]] bool volume_ok(const QString &text)
{
    std::string ascii;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        } else if (text.at(i).isSurrogate()) {
            // Pairs were joined above, so a surrogate reaching this branch stands alone and cannot
            // be a digit.
            return false;
        }
        if (u_charType(static_cast<UChar32>(c)) != U_DECIMAL_DIGIT_NUMBER)
            return false;
        // A decimal digit of any script has a value from 0 to 9, so the Arabic-Indic three becomes
        // '3'.
        ascii.push_back(static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(c))));
    }
    // "008" becomes "8". For "000" the search gives npos, which erases the whole string; that is
    // read as 0 below.
    ascii.erase(0, ascii.find_first_not_of('0'));
    // Without leading zeros, three digits mean at least 100, so std::stoi only sees one or two.
    if (ascii.size() > 2)
        return false;
    const int value = ascii.empty() ? 0 : std::stoi(ascii);
    return value >= 8 && value <= 30;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const bool use_pin = provider.ConsumeBool();
    // The order of these draws decides how the input bytes are split; changing it gives existing
    // inputs another meaning.
    const QString name = consume_field(provider);
    const QString volume = consume_field(provider);
    const QString pin = consume_field(provider);

    const UpdateCommands result = build_update_commands(name, volume, use_pin, pin);

    const QString volume_text = trim_text(volume);
    // A blank volume is not refused: it just adds no command.
    const bool volume_refused = !volume_text.isEmpty() && !volume_ok(volume_text);
    // The volume is judged before the PIN, so its warning is expected even when both are bad.
    if (volume_refused) {
        FUZZ_CHECK(result.refusal == TextKey::warn_volume);
    } else if (result.refusal.has_value()) {
        FUZZ_CHECK(use_pin && result.refusal == TextKey::warn_pin);
    }

    if (result.refusal.has_value()) {
        FUZZ_CHECK(result.commands.isEmpty());
        return 0;
    }
    const QStringList &commands = result.commands;
    FUZZ_CHECK(commands.size() >= 2 && commands.size() <= 5);
    FUZZ_CHECK(commands.last() == QStringLiteral("BTRESAT&"));
    const qsizetype pin_commands = use_pin ? 2 : 1;
    // A name and a PIN without a volume give 2 + 1 + 1 + 0 = 4.
    const qsizetype expected = pin_commands + 1 + (trim_text(name).isEmpty() ? 0 : 1) + (volume_text.isEmpty() ? 0 : 1);
    FUZZ_CHECK(commands.size() == expected);
    if (!trim_text(name).isEmpty())
        FUZZ_CHECK(commands.first() == QStringLiteral("BTNAME&") + trim_text(name));
    if (use_pin) {
        // Positions count from the end because the optional name and volume come first and would
        // shift indexes from the front.
        FUZZ_CHECK(commands.at(commands.size() - 3) == QStringLiteral("BTPIN0&"));
        const QString pin_command = commands.at(commands.size() - 2);
        FUZZ_CHECK(pin_command == QStringLiteral("BTPIN&") + trim_text(pin));
        // The PIN never reaches the log.
        FUZZ_CHECK(masked_for_log(pin_command) == QStringLiteral("BTPIN&****"));
    } else {
        FUZZ_CHECK(commands.at(commands.size() - 2) == QStringLiteral("BTPIN1&"));
    }
    return 0;
}
