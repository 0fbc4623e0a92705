// SPDX-License-Identifier: MIT
#include "fuzz_support.h"

#include <QByteArray>
#include <QStringDecoder>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const QString cmd_text = consume_field(provider);
    const QString val_text = consume_field(provider);

    const QString command = build_command(cmd_text, val_text);
    const QString value = trim_text(val_text);

    // Trimming is complete in one pass.
    FUZZ_CHECK(trim_text(value) == value);
    if (!command.isEmpty())
        FUZZ_CHECK(!is_trimmable(first_code_point(command)));
    // The value is the tail of the command, untouched, and ends it without a blank.
    FUZZ_CHECK(command.endsWith(value));
    if (!value.isEmpty())
        FUZZ_CHECK(!is_trimmable(last_code_point(command)));
    // The command side never ends in "&" before the one separator that is added.
    if (command.size() > value.size()) {
        const QString head = command.first(command.size() - value.size());
        FUZZ_CHECK(head.endsWith(u'&'));
        FUZZ_CHECK(!head.chopped(1).endsWith(u'&'));
    }

    // The bytes sent are exactly the command in UTF-8, or nothing at all.
    const std::optional<QByteArray> bytes = encode_command(command);
    FUZZ_CHECK(bytes.has_value() == !has_lone_surrogate(command));
    if (bytes) {
        // Decoded keeping a leading U+FEFF, which QString::fromUtf8 would drop as a byte order mark.
        QStringDecoder decoder(QStringDecoder::Utf8,
                               QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        const QString round_trip = decoder.decode(*bytes);
        FUZZ_CHECK(!decoder.hasError() && round_trip == command);
    }
    return 0;
}
