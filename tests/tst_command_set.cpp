// SPDX-License-Identifier: MIT
#include "rules/command_set.h"
#include "rules/unit_uuids.h"
#include "tests/test_uuids.h"

#include <QTest>
#include <optional>

Q_DECLARE_METATYPE(std::optional<TextKey>)

using namespace Qt::StringLiterals;

namespace {

// One code point as a QString; a surrogate value gives a lone surrogate unit.
QString cp(char32_t c)
{
    if (QChar::requiresSurrogates(c))
        return QString(QChar(QChar::highSurrogate(c))) + QChar(QChar::lowSurrogate(c));
    return QString(QChar(static_cast<char16_t>(c)));
}

// The blanks the device's fields are trimmed of, written out by hand to check ICU's answer.
bool in_blank_list(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || (c >= 0x1C && c <= 0x1F) || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

QString code_name(char32_t c)
{
    return u"U+%1"_s.arg(static_cast<uint>(c), 4, 16, QChar(u'0')).toUpper();
}

const QString high = cp(0xD800);
const QString low = cp(0xDC00);
const QString megabyte_zeros(1 << 20, u'0');

} // namespace

class TestCommandSet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void uuids_are_lower_case();
    void trimmable_set_is_exactly_the_blank_list();
    void trim_text_data();
    void trim_text();
    void build_command_data();
    void build_command();
    void build_update_commands_data();
    void build_update_commands();
    void masked_for_log_data();
    void masked_for_log();
    void encode_command_data();
    void encode_command();
};

void TestCommandSet::uuids_are_lower_case()
{
    QCOMPARE(SERVICE_UUID, uuids::own_service);
    QCOMPARE(CHAR_UUID, uuids::command_char);
}

void TestCommandSet::trimmable_set_is_exactly_the_blank_list()
{
    // Mismatches are collected as "U+XXXX" so that a failure names them all.
    QStringList wrong_class;
    QStringList wrong_trim;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const bool expected = in_blank_list(c);
        if (is_trimmable(c) != expected)
            wrong_class.append(code_name(c));
        // Surrounded by letters the character must go only from the ends, never from inside.
        const QString alone = cp(c);
        const QString inner = u"a"_s + alone + u"b"_s;
        if (::trim_text(alone).isEmpty() != expected || ::trim_text(inner) != inner)
            wrong_trim.append(code_name(c));
    }
    QCOMPARE(wrong_class, QStringList());
    QCOMPARE(wrong_trim, QStringList());
    QVERIFY(!is_trimmable(0x110000));
    QVERIFY(!is_trimmable(0xFFFFFFFF));
}

void TestCommandSet::trim_text_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QString every_blank;
    for (char32_t c = 0; c <= 0x3000; ++c) {
        if (in_blank_list(c))
            every_blank += cp(c);
    }
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("inner blanks kept") << u"  a \t b  "_s << u"a \t b"_s;
    QTest::newRow("only blanks") << every_blank << QString();
    QTest::newRow("every blank around a word") << every_blank + u"x"_s + every_blank << u"x"_s;
    QTest::newRow("ideographic space") << u"\u3000ab\u3000"_s << u"ab"_s;
    QTest::newRow("zero width space kept") << u"\u200Bab\u200B"_s << u"\u200Bab\u200B"_s;
    QTest::newRow("byte order mark kept") << u"\uFEFF a \uFEFF"_s << u"\uFEFF a \uFEFF"_s;
    QTest::newRow("mongolian vowel separator kept") << u"\u180E a"_s << u"\u180E a"_s;
    QTest::newRow("soft hyphen kept") << u" \u00AD "_s << u"\u00AD"_s;
    QTest::newRow("lone high surrogate at end") << u"a "_s + high + u" "_s << u"a "_s + high;
    QTest::newRow("lone low surrogate at start") << u" "_s + low + u" a"_s << low + u" a"_s;
    QTest::newRow("lone surrogates only") << u"\t"_s + low + high + u"\t"_s << low + high;
    QTest::newRow("astral letters at both ends") << u" \U0001F600x\U00010400 "_s << u"\U0001F600x\U00010400"_s;
}

void TestCommandSet::trim_text()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(::trim_text(text), expected);
}

void TestCommandSet::build_command_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("command and value") << u"MODE"_s << u"2"_s << u"MODE&2"_s;
    QTest::newRow("every trailing & goes") << u"MODE&&&"_s << QString() << u"MODE&"_s;
    QTest::newRow("blank before & stays") << u"MODE &"_s << u"2"_s << u"MODE &2"_s;
    QTest::newRow("blank left by & is not trimmed again") << u"MODE & "_s << QString() << u"MODE &"_s;
    QTest::newRow("value alone") << QString() << u"5"_s << u"5"_s;
    QTest::newRow("value alone keeps its &") << u"  "_s << u" &x& "_s << u"&x&"_s;
    QTest::newRow("only & and blanks") << u"&&&"_s << u"   "_s << QString();
    QTest::newRow("both empty") << QString() << QString() << QString();
    QTest::newRow("& blank &") << u"& &"_s << QString() << u"& &"_s;
    QTest::newRow("inner & kept") << u"A&B"_s << u"x&y"_s << u"A&B&x&y"_s;
    QTest::newRow("both trimmed") << u"\u3000MODE\t"_s << u" 2\r\n"_s << u"MODE&2"_s;
    QTest::newRow("blank value") << u"MODE"_s << u"\u2028"_s << u"MODE&"_s;
    QTest::newRow("lone surrogates kept") << high << low << high + u"&"_s + low;
    QTest::newRow("megabyte value") << u"X"_s << megabyte_zeros << u"X&"_s + megabyte_zeros;
}

void TestCommandSet::build_command()
{
    QFETCH(QString, command);
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QCOMPARE(::build_command(command, value), expected);
}

void TestCommandSet::build_update_commands_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("volume");
    QTest::addColumn<bool>("use_pin");
    QTest::addColumn<QString>("pin");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<std::optional<TextKey>>("refusal");

    const QString pin_off = u"BTPIN1&"_s;
    const QString restart = u"BTRESAT&"_s;
    const QStringList blank_form{pin_off, restart};
    auto volume_only = [&](const QString &sent) { return QStringList{u"SETMAXVOL&"_s + sent, pin_off, restart}; };
    auto pin_only = [&](const QString &sent) { return QStringList{u"BTPIN0&"_s, u"BTPIN&"_s + sent, restart}; };
    const std::optional<TextKey> volume_refused = TextKey::warn_volume;
    const std::optional<TextKey> pin_refused = TextKey::warn_pin;
    const std::optional<TextKey> accepted;

    QTest::newRow("all blank, box clear") << QString() << QString() << false << QString() << blank_form << accepted;
    QTest::newRow("blank fields only") << u" \t"_s << u"\u3000"_s << false << u"abc"_s << blank_form << accepted;
    QTest::newRow("everything") << u" My Speaker "_s << u"22"_s << true << u"2957"_s
                                << QStringList{u"BTNAME&My Speaker"_s, u"SETMAXVOL&22"_s, u"BTPIN0&"_s, u"BTPIN&2957"_s,
                                               restart}
                                << accepted;
    QTest::newRow("chinese name") << u"客厅 音箱"_s << QString() << false << QString()
                                  << QStringList{u"BTNAME&客厅 音箱"_s, pin_off, restart} << accepted;
    QTest::newRow("name with lone surrogate") << u"a"_s + high << QString() << false << QString()
                                              << QStringList{u"BTNAME&a"_s + high, pin_off, restart} << accepted;

    QTest::newRow("volume 8") << QString() << u"8"_s << false << QString() << volume_only(u"8"_s) << accepted;
    QTest::newRow("volume 30") << QString() << u"30"_s << false << QString() << volume_only(u"30"_s) << accepted;
    QTest::newRow("volume trimmed") << QString() << u" 22 "_s << false << QString() << volume_only(u"22"_s) << accepted;
    QTest::newRow("volume ideographic spaces")
        << QString() << u"\u300022\u3000"_s << false << QString() << volume_only(u"22"_s) << accepted;
    QTest::newRow("volume full-width") << QString() << u"２２"_s << false << QString() << volume_only(u"２２"_s)
                                       << accepted;
    QTest::newRow("volume arabic-indic") << QString() << u"١٥"_s << false << QString() << volume_only(u"١٥"_s)
                                         << accepted;
    QTest::newRow("volume leading zeros") << QString() << u"0000000000000000000008"_s << false << QString()
                                          << volume_only(u"0000000000000000000008"_s) << accepted;
    QTest::newRow("volume megabyte of zeros then 8") << QString() << megabyte_zeros + u"8"_s << false << QString()
                                                     << volume_only(megabyte_zeros + u"8"_s) << accepted;

    const char *const bad_volumes[][2] = {
        {"volume 7", "7"},
        {"volume 31", "31"},
        {"volume 0", "0"},
        {"volume inner blank", " 2 2"},
        {"volume plus sign", "+22"},
        {"volume minus sign", "-8"},
        {"volume decimal point", "22.0"},
        {"volume letter", "2a"},
        {"volume superscript", "²²"},
        {"volume far beyond any integer", "99999999999999999999999999999999999999"},
        {"volume 2^64 + 8", "18446744073709551624"},
    };
    for (const auto &[row, volume] : bad_volumes) {
        QTest::newRow(row) << u"Name"_s << QString::fromUtf8(volume) << false << QString() << QStringList()
                           << volume_refused;
    }
    QTest::newRow("volume lone surrogate")
        << QString() << u"2"_s + high << false << QString() << QStringList() << volume_refused;
    QTest::newRow("volume megabyte 1 then zeros")
        << QString() << u"1"_s + megabyte_zeros << false << QString() << QStringList() << volume_refused;

    QTest::newRow("pin zeros") << QString() << QString() << true << u"0000"_s << pin_only(u"0000"_s) << accepted;
    QTest::newRow("pin trimmed") << QString() << QString() << true << u" 2957\t"_s << pin_only(u"2957"_s) << accepted;
    QTest::newRow("pin full-width") << QString() << QString() << true << u"１２３４"_s << pin_only(u"１２３４"_s)
                                    << accepted;
    QTest::newRow("pin superscript") << QString() << QString() << true << u"¹²³⁴"_s << pin_only(u"¹²³⁴"_s) << accepted;
    // Four code points, eight UTF-16 units.
    QTest::newRow("pin astral digits") << QString() << QString() << true
                                       << u"\U0001D7CF\U0001D7D0\U0001D7D1\U0001D7D2"_s
                                       << pin_only(u"\U0001D7CF\U0001D7D0\U0001D7D1\U0001D7D2"_s) << accepted;

    const char *const bad_pins[][2] = {
        {"pin three digits", "123"},
        {"pin five digits", "12345"},
        {"pin letter", "12a4"},
        {"pin inner blank", "12 34"},
        {"pin empty", ""},
        {"pin fraction", "12½4"},
        // Three code points in four UTF-16 units.
        {"pin astral digit counted once", "1\U0001D7D03"},
    };
    for (const auto &[row, pin] : bad_pins) {
        QTest::newRow(row) << u"Name"_s << u"20"_s << true << QString::fromUtf8(pin) << QStringList() << pin_refused;
    }
    QTest::newRow("pin lone surrogate") << QString() << QString() << true << u"123"_s + low << QStringList()
                                        << pin_refused;
    QTest::newRow("bad volume wins over bad pin")
        << QString() << u"31"_s << true << u"12"_s << QStringList() << volume_refused;
}

void TestCommandSet::build_update_commands()
{
    QFETCH(QString, name);
    QFETCH(QString, volume);
    QFETCH(bool, use_pin);
    QFETCH(QString, pin);
    QFETCH(QStringList, expected);
    QFETCH(std::optional<TextKey>, refusal);

    const UpdateCommands result = ::build_update_commands(name, volume, use_pin, pin);
    QCOMPARE(result.refusal, refusal);
    QCOMPARE(result.commands, expected);
}

void TestCommandSet::masked_for_log_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("expected");

    QTest::newRow("pin starred") << u"BTPIN&2957"_s << u"BTPIN&****"_s;
    QTest::newRow("pin on") << u"BTPIN0&"_s << u"BTPIN0&"_s;
    QTest::newRow("pin off") << u"BTPIN1&"_s << u"BTPIN1&"_s;
    QTest::newRow("empty pin") << u"BTPIN&"_s << u"BTPIN&"_s;
    QTest::newRow("everything after first & starred") << u"BTPIN&1&2 3"_s << u"BTPIN&*****"_s;
    QTest::newRow("one star per code point") << u"BTPIN&\U0001D7CF\U0001D7D0１²"_s << u"BTPIN&****"_s;
    QTest::newRow("lone surrogate starred") << u"BTPIN&1"_s + high << u"BTPIN&**"_s;
    QTest::newRow("other word") << u"BTNAME&2957"_s << u"BTNAME&2957"_s;
    QTest::newRow("longer word") << u"BTPINX&2957"_s << u"BTPINX&2957"_s;
    QTest::newRow("lower case word") << u"btpin&2957"_s << u"btpin&2957"_s;
    QTest::newRow("blank before word") << u" BTPIN&2957"_s << u" BTPIN&2957"_s;
    QTest::newRow("no separator") << u"BTPIN2957"_s << u"BTPIN2957"_s;
    QTest::newRow("empty") << QString() << QString();
}

void TestCommandSet::masked_for_log()
{
    QFETCH(QString, command);
    QFETCH(QString, expected);
    QCOMPARE(::masked_for_log(command), expected);
}

void TestCommandSet::encode_command_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("encodable");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray megabyte(1 << 20, '0');
    QTest::newRow("ascii") << u"MODE&2"_s << true << QByteArray("MODE&2");
    QTest::newRow("empty") << QString() << true << QByteArray();
    QTest::newRow("chinese name") << u"BTNAME&客厅"_s << true << QByteArray::fromHex("42544e414d4526e5aea2e58e85");
    QTest::newRow("full-width digits") << u"BTPIN&１２"_s << true << QByteArray::fromHex("425450494e26efbc91efbc92");
    QTest::newRow("astral pair") << u"\U0001F600"_s << true << QByteArray::fromHex("f09f9880");
    QTest::newRow("nul kept") << QString(QChar(u'\0')) << true << QByteArray(1, '\0');
    QTest::newRow("megabyte field") << u"X&"_s + megabyte_zeros << true << QByteArray("X&") + megabyte;
    QTest::newRow("lone high surrogate") << u"A"_s + high << false << QByteArray();
    QTest::newRow("lone low surrogate") << low + u"A"_s << false << QByteArray();
    QTest::newRow("surrogates in wrong order") << low + high << false << QByteArray();
    QTest::newRow("lone surrogate after megabyte") << megabyte_zeros + high << false << QByteArray();
}

void TestCommandSet::encode_command()
{
    QFETCH(QString, command);
    QFETCH(bool, encodable);
    QFETCH(QByteArray, expected);

    const std::optional<QByteArray> bytes = ::encode_command(command);
    QCOMPARE(bytes.has_value(), encodable);
    if (encodable)
        QCOMPARE(*bytes, expected);
}

QTEST_GUILESS_MAIN(TestCommandSet)
#include "tst_command_set.moc"
