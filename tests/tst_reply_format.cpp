// SPDX-License-Identifier: MIT
#include "device/reply_format.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestReplyFormat : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void format_response_data();
    void format_response();
};

void TestReplyFormat::format_response_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << QByteArray() << u"(empty)"_s;
    QTest::newRow("text with line end") << QByteArray("OK\r\n") << u"OK"_s;
    QTest::newRow("inner blanks kept") << QByteArray("\tSET  OK \n") << u"SET  OK"_s;
    QTest::newRow("only line end") << QByteArray("\r\n") << u"0D 0A"_s;
    QTest::newRow("only separators") << QByteArray::fromHex("1c1d1e1f") << u"1C 1D 1E 1F"_s;
    QTest::newRow("only wide blanks") << QByteArray::fromHex("c2a0e38080e280a8") << u"C2 A0 E3 80 80 E2 80 A8"_s;
    QTest::newRow("invalid byte") << QByteArray::fromHex("ff01") << u"FF 01"_s;
    QTest::newRow("stray continuation after text") << QByteArray::fromHex("4f4b80") << u"4F 4B 80"_s;
    QTest::newRow("overlong two bytes") << QByteArray::fromHex("c0af") << u"C0 AF"_s;
    QTest::newRow("overlong two bytes C1") << QByteArray::fromHex("c1bf") << u"C1 BF"_s;
    QTest::newRow("overlong three bytes") << QByteArray::fromHex("e080af") << u"E0 80 AF"_s;
    QTest::newRow("overlong four bytes") << QByteArray::fromHex("f0808080") << u"F0 80 80 80"_s;
    QTest::newRow("encoded high surrogate") << QByteArray::fromHex("eda080") << u"ED A0 80"_s;
    QTest::newRow("encoded low surrogate") << QByteArray::fromHex("edbfbf") << u"ED BF BF"_s;
    QTest::newRow("above U+10FFFF") << QByteArray::fromHex("f4908080") << u"F4 90 80 80"_s;
    QTest::newRow("five byte form") << QByteArray::fromHex("f888808080") << u"F8 88 80 80 80"_s;
    QTest::newRow("truncated after text") << QByteArray::fromHex("4f4be4b8") << u"4F 4B E4 B8"_s;
    QTest::newRow("truncated before text") << QByteArray::fromHex("e4b84f4b") << u"E4 B8 4F 4B"_s;
    QTest::newRow("chinese reply") << QByteArray("\xE8\xAE\xBE\xE7\xBD\xAE\xE6\x88\x90\xE5\x8A\x9F\r\n")
                                   << u"设置成功"_s;
    QTest::newRow("astral character") << QByteArray::fromHex("20f09f988020") << u"\U0001F600"_s;
    QTest::newRow("highest code point") << QByteArray::fromHex("f48fbfbf") << u"\U0010FFFF"_s;
    QTest::newRow("replacement character is text") << QByteArray::fromHex("efbfbd") << u"\uFFFD"_s;
    QTest::newRow("byte order mark is text") << QByteArray::fromHex("efbbbf4f4b") << u"\uFEFFOK"_s;
    QTest::newRow("nul inside text") << QByteArray("A\0B\r\n", 5) << u"A"_s + QChar(u'\0') + u"B"_s;
    QTest::newRow("nul alone") << QByteArray(1, '\0') << QString(QChar(u'\0'));
}

void TestReplyFormat::format_response()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, expected);
    QCOMPARE(::format_response(payload), expected);
}

QTEST_GUILESS_MAIN(TestReplyFormat)
#include "tst_reply_format.moc"
