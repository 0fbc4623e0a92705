// SPDX-License-Identifier: MIT
#include "rules/reply_format.h"
#include "rules/visible_text.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Checks how the bytes of a reply become one line of text. The table rows send payloads through
// format_response, which trims and marks valid UTF-8 and falls back to hex, while the last test
// sends single characters straight to visible_text. Expected right-to-left results are built with
// the helpers isolated and drawn_whole. The tests share no state, so they can run in either order.
class TestReplyFormat : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test finds a test's table by the "_data" suffix, so the two names must change together.
    void format_response_data();
    void format_response();
    void marks_exactly_the_characters_that_act();
};

namespace {

// Right-to-left text as it is shown: between FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE.
QString isolated(const QString &text)
{
    return QChar(0x2068) + text + QChar(0x2069);
}

// A mark among right-to-left text: isolated left to right, so that it is drawn whole.
QString drawn_whole(const QString &mark)
{
    // The pair nests inside the one from isolated(), and each U+2069 closes the nearest open
    // isolate.
    return QChar(0x2066) + mark + QChar(0x2069);
}

} // namespace

void TestReplyFormat::format_response_data()
{
    // QFETCH looks columns up by name and type, and each row must stream its values in this order.
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << QByteArray() << u"(empty)"_s;
    QTest::newRow("text with line end") << QByteArray("OK\r\n") << u"OK"_s;
    QTest::newRow("inner blanks kept") << QByteArray("\tSET  OK \n") << u"SET  OK"_s;
    // Trimming would leave nothing to show, so the untrimmed bytes appear in hex. Only a payload
    // of zero bytes gives "(empty)".
    QTest::newRow("only line end") << QByteArray("\r\n") << u"0D 0A"_s;
    // 1C to 1F count as blanks here, which is also why the row "other C0 controls" loses its last
    // byte.
    QTest::newRow("only separators") << QByteArray::fromHex("1c1d1e1f") << u"1C 1D 1E 1F"_s;
    QTest::newRow("only wide blanks") << QByteArray::fromHex("c2a0e38080e280a8") << u"C2 A0 E3 80 80 E2 80 A8"_s;
    QTest::newRow("invalid byte") << QByteArray::fromHex("ff01") << u"FF 01"_s;
    // One bad byte turns the whole reply into hex; the valid "OK" before it becomes 4F 4B.
    QTest::newRow("stray continuation after text") << QByteArray::fromHex("4f4b80") << u"4F 4B 80"_s;
    // Overlong forms spend more bytes than the value needs: C0 AF carries only the bits of 2F, a
    // plain "/".
    QTest::newRow("overlong two bytes") << QByteArray::fromHex("c0af") << u"C0 AF"_s;
    QTest::newRow("overlong two bytes C1") << QByteArray::fromHex("c1bf") << u"C1 BF"_s;
    QTest::newRow("overlong three bytes") << QByteArray::fromHex("e080af") << u"E0 80 AF"_s;
    QTest::newRow("overlong four bytes") << QByteArray::fromHex("f0808080") << u"F0 80 80 80"_s;
    // ED A0 80 works out to U+D800, a surrogate, which UTF-8 may not encode.
    QTest::newRow("encoded high surrogate") << QByteArray::fromHex("eda080") << u"ED A0 80"_s;
    QTest::newRow("encoded low surrogate") << QByteArray::fromHex("edbfbf") << u"ED BF BF"_s;
    // F4 90 80 80 works out to 0x110000, one past the limit; the row "highest code point" holds
    // the last valid value.
    QTest::newRow("above U+10FFFF") << QByteArray::fromHex("f4908080") << u"F4 90 80 80"_s;
    QTest::newRow("five byte form") << QByteArray::fromHex("f888808080") << u"F8 88 80 80 80"_s;
    QTest::newRow("truncated after text") << QByteArray::fromHex("4f4be4b8") << u"4F 4B E4 B8"_s;
    QTest::newRow("truncated before text") << QByteArray::fromHex("e4b84f4b") << u"E4 B8 4F 4B"_s;
    QTest::newRow("chinese reply") << QByteArray("\xE8\xAE\xBE\xE7\xBD\xAE\xE6\x88\x90\xE5\x8A\x9F\r\n")
                                   << u"设置成功"_s;
    QTest::newRow("astral character") << QByteArray::fromHex("20f09f988020") << u"\U0001F600"_s;
    QTest::newRow("highest code point") << QByteArray::fromHex("f48fbfbf") << u"\U0010FFFF"_s;
    // U+FFFD can arrive as valid input, so finding it in decoded text does not prove that the
    // bytes were invalid.
    QTest::newRow("replacement character is text") << QByteArray::fromHex("efbfbd") << u"\uFFFD"_s;
    // Fails if the decoder swallows a leading U+FEFF.
    QTest::newRow("byte order mark is text") << QByteArray::fromHex("efbbbf4f4b") << u"\uFEFFOK"_s;
    // Characters that would act inside the line are marked, once trimming has taken the ends.
    QTest::newRow("nul inside text") << QByteArray("A\0B\r\n", 5) << u"A<U+0000>B"_s;
    // NUL is not a blank: it survives trimming and gets a mark instead of the hex form.
    QTest::newRow("nul alone") << QByteArray(1, '\0') << u"<U+0000>"_s;
    QTest::newRow("line feed") << QByteArray("A\nB") << u"A<U+000A>B"_s;
    // The inner return is marked, the last one is trimmed away first.
    QTest::newRow("carriage return") << QByteArray("A\rB\r") << u"A<U+000D>B"_s;
    QTest::newRow("vertical tab and form feed") << QByteArray("A\vB\fC") << u"A<U+000B>B<U+000C>C"_s;
    // The literal is split because a hex escape takes in every hex digit after it, and "B" is one.
    QTest::newRow("next line (NEL)") << QByteArray("A\xC2\x85"
                                                   "B")
                                     << u"A<U+0085>B"_s;
    QTest::newRow("line and paragraph separators") << QByteArray("A\xE2\x80\xA8"
                                                                 "B\xE2\x80\xA9"
                                                                 "C")
                                                   << u"A<U+2028>B<U+2029>C"_s;
    QTest::newRow("embeddings and overrides")
        << QByteArray("A\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE"
                      "B")
        << u"A<U+202A><U+202B><U+202C><U+202D><U+202E>B"_s;
    QTest::newRow("isolates") << QByteArray("A\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9"
                                            "B")
                              << u"A<U+2066><U+2067><U+2068><U+2069>B"_s;
    QTest::newRow("other C0 controls") << QByteArray("\x01OK\t1\x1B[31m\x1F") << u"<U+0001>OK<U+0009>1<U+001B>[31m"_s;
    QTest::newRow("DEL and C1 controls") << QByteArray("A\x7F"
                                                       "B\xC2\x80\xC2\x9B\xC2\x9F")
                                         << u"A<U+007F>B<U+0080><U+009B><U+009F>"_s;
    QTest::newRow("forged log line") << QByteArray("OK\n[12:00:00] Command(s) completed, disconnecting.")
                                     << u"OK<U+000A>[12:00:00] Command(s) completed, disconnecting."_s;
    QTest::newRow("right-to-left override")
        << QByteArray("\xE2\x80\xAEKO 22 LOVXAMTES") << u"<U+202E>KO 22 LOVXAMTES"_s;
    // A mark cannot be forged: text that reads like one has its "<" marked; backslashes stay.
    QTest::newRow("text like a mark") << QByteArray("<U+000A><U<+") << u"<U+003C>U+000A><U<+"_s;
    QTest::newRow("backslashes") << QByteArray("A\\nB\\") << u"A\\nB\\"_s;
    // Other invisible characters are no controls and stay.
    QTest::newRow("other format characters") << QByteArray("A\xE2\x80\x8E\xE2\x80\x8D\xC2\xAD"
                                                           "B")
                                             << u"A\u200E\u200D\u00ADB"_s;
    // Right-to-left text keeps its direction inside an isolate of its own.
    QTest::newRow("hebrew") << QByteArray("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D OK\r\n")
                            << isolated(u"\u05E9\u05DC\u05D5\u05DD OK"_s);
    QTest::newRow("arabic with an override") << QByteArray("\xD8\xAA\xD9\x85\xE2\x80\xAE"
                                                           "1")
                                             << isolated(u"\u062A\u0645"_s + drawn_whole(u"<U+202E>"_s) + u"1"_s);
    // Left raw, the reply's own U+2069 would close the surrounding isolate early.
    QTest::newRow("arabic with a closing isolate")
        << QByteArray("\xD8\xAA\xE2\x81\xA9") << isolated(u"\u062A"_s + drawn_whole(u"<U+2069>"_s));
    // U+200F is invisible but strongly right-to-left, so it alone causes isolation; U+200E above
    // does not.
    QTest::newRow("right-to-left mark") << QByteArray("\xE2\x80\x8FOK") << isolated(u"\u200FOK"_s);
    QTest::newRow("arabic-indic digits") << QByteArray("\xD9\xA1\xD9\xA2") << isolated(u"\u0661\u0662"_s);
    // This character takes two UTF-16 units, so its direction shows only when the pair is read as
    // one code point.
    QTest::newRow("astral right-to-left") << QByteArray("\xF0\x9E\xA4\x80") << isolated(u"\U0001E900"_s);
}

void TestReplyFormat::format_response()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, expected);
    // The "::" is needed: inside the class the plain name finds this slot, which takes no
    // arguments.
    QCOMPARE(::format_response(payload), expected);
}

// Every character, alone: those that would break the line or reorder the text around it and the
// other controls come out as their mark; any other comes out as it is, or isolated.
void TestReplyFormat::marks_exactly_the_characters_that_act()
{
    const auto marked = [](char32_t c) {
        return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E)
            || (c >= 0x2066 && c <= 0x2069);
    };
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogate values are halves of a pair, not characters.
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        // Used only above U+FFFF, for example U+1F600 gives D83D and DE00.
        const QChar units[2] = {QChar(QChar::highSurrogate(c)), QChar(QChar::lowSurrogate(c))};
        const QString character = QChar::requiresSurrogates(c) ? QString(units, 2) : QString(QChar(char16_t(c)));
        const QString shown = visible_text(character);
        if (marked(c)) {
            // The number is padded to four digits and upper-cased: 0x0A gives "<U+000A>".
            QCOMPARE(shown, u"<U+%1>"_s.arg(uint(c), 4, 16, QLatin1Char('0')).toUpper());
        } else if (shown != character && shown != isolated(character)) {
            // Either form passes here; the rows from "hebrew" on settle which texts are isolated.
            QFAIL(qPrintable(u"U+%1 shown as %2"_s.arg(uint(c), 4, 16, QLatin1Char('0')).arg(shown)));
        }
    }
}

QTEST_GUILESS_MAIN(TestReplyFormat)
#include "tst_reply_format.moc"
