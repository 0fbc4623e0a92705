// SPDX-License-Identifier: MIT
#include "session/reply_lines.h"
#include "tests/recording_narrator.h"
#include "tests/test_uuids.h"

#include <QTest>

using namespace Qt::StringLiterals;

using namespace uuids;

namespace {

// Keeps the properties in the order given, so a row can pass them unsorted and check that the
// logged line sorts them.
CharacteristicInfo make_char(const QString &uuid, const QStringList &properties)
{
    return {uuid, properties};
}

// These three sets steer the rows: a write-only characteristic is never a reply candidate,
// notify_only fills the notify list alone, read_only the read list alone.
const QStringList write_only{u"write"_s, u"write-without-response"_s};
const QStringList notify_only{u"notify"_s};
const QStringList read_only{u"read"_s};

// The English log line as the narrator should record it. `props` must already be sorted and joined
// with slashes, since nothing is reordered here.
QString char_line(const QString &uuid, const QString &props)
{
    return u"Characteristic: %1 (%2)"_s.arg(uuid, props);
}

} // namespace

// Table-driven checks of how reply characteristics are picked from a service tree, how a reply is
// worded, and when a partly discovered tree is enough to decide. Qt Test runs each `_data` slot
// first and then the slot of the same name once per row. Several slots share their name with the
// free function they test, so those calls need the leading `::`; without it the slot itself would
// be found.
class TestReplyChannels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void iter_characteristics_in_order();
    void get_reply_characteristics_data();
    void get_reply_characteristics();
    void reply_line_data();
    void reply_line();
    void delivery_services_settled_data();
    void delivery_services_settled();
};

void TestReplyChannels::iter_characteristics_in_order()
{
    // The battery service has no characteristics and must add no entry: three services give three
    // pairs, two of them from the first.
    const ServiceTree tree{
        {device_info, {make_char(maker_name, read_only), make_char(model_number, read_only)}},
        {battery, {}},
        {own_service, {make_char(command_char, write_only)}},
    };
    QStringList seen;
    for (const auto &[service, characteristic] : ::iter_characteristics(tree))
        seen.append(service->uuid + u" "_s + characteristic->uuid);
    QCOMPARE(seen,
             (QStringList{device_info + u" "_s + maker_name, device_info + u" "_s + model_number,
                          own_service + u" "_s + command_char}));
    QVERIFY(::iter_characteristics({}).isEmpty());
}

void TestReplyChannels::get_reply_characteristics_data()
{
    // Both uuid lists and the log are compared in order, so a row also fixes the sequence:
    // services as they stand in the tree, then characteristics within each.
    QTest::addColumn<ServiceTree>("tree");
    QTest::addColumn<Lang>("lang");
    QTest::addColumn<QStringList>("notify_uuids");
    QTest::addColumn<QStringList>("read_uuids");
    QTest::addColumn<QStringList>("log");

    // One usable reply in the own service shuts out the others: the readable maker name is neither
    // listed nor logged.
    QTest::newRow("own service preferred over a readable standard one")
        << ServiceTree{{device_info, {make_char(maker_name, read_only)}},
                       {own_service, {make_char(command_char, write_only), make_char(reply_char, notify_only)}}}
        << Lang::en << QStringList{reply_char} << QStringList{} << QStringList{char_line(reply_char, u"notify"_s)};

    // The write-only vendor characteristic is skipped, while the one with notify and write counts
    // for notify alone, though its log line shows both properties.
    QTest::newRow("no own service: every candidate of every service")
        << ServiceTree{{device_info, {make_char(maker_name, read_only), make_char(model_number, read_only)}},
                       {vendor_service,
                        {make_char(vendor_write, write_only), make_char(vendor_notify, {u"notify"_s, u"write"_s})}}}
        << Lang::en << QStringList{vendor_notify} << QStringList{maker_name, model_number}
        << QStringList{char_line(maker_name, u"read"_s), char_line(model_number, u"read"_s),
                       char_line(vendor_notify, u"notify/write"_s)};

    // Having the own service is not enough. Its sole characteristic takes writes only, so the
    // search widens to the whole tree and finds the battery level, which goes into both lists.
    QTest::newRow("own service with nothing usable falls back")
        << ServiceTree{{own_service, {make_char(command_char, write_only)}},
                       {battery, {make_char(battery_level, {u"read"_s, u"notify"_s})}}}
        << Lang::en << QStringList{battery_level} << QStringList{battery_level}
        << QStringList{char_line(battery_level, u"notify/read"_s)};

    // A characteristic in both lists still gets a single log line.
    QTest::newRow("notify and read in both lists, props sorted")
        << ServiceTree{{own_service,
                        {make_char(reply_char, {u"write"_s, u"read"_s, u"notify"_s}), make_char(read_char, read_only)}}}
        << Lang::en << QStringList{reply_char} << QStringList{reply_char, read_char}
        << QStringList{char_line(reply_char, u"notify/read/write"_s), char_line(read_char, u"read"_s)};

    QTest::newRow("indicate listens like notify")
        << ServiceTree{{own_service, {make_char(reply_char, {u"indicate"_s})}}} << Lang::en << QStringList{reply_char}
        << QStringList{} << QStringList{char_line(reply_char, u"indicate"_s)};

    // Both services count as the own one. The first adds the uuid to the notify list, the second
    // finds it there and adds it to the read list only, yet each occurrence is logged.
    QTest::newRow("repeated uuid logged twice, listed once")
        << ServiceTree{{own_service, {make_char(reply_char, notify_only)}},
                       {own_service, {make_char(reply_char, {u"notify"_s, u"read"_s})}}}
        << Lang::en << QStringList{reply_char} << QStringList{reply_char}
        << QStringList{char_line(reply_char, u"notify"_s), char_line(reply_char, u"notify/read"_s)};

    // If the service were matched by exact case, the fallback would apply and the maker name would
    // turn up in the read list.
    const QString upper_service = own_service.toUpper();
    const QString upper_char = reply_char.toUpper();
    QTest::newRow("service case ignored, uuid kept as given")
        << ServiceTree{{device_info, {make_char(maker_name, read_only)}},
                       {upper_service, {make_char(upper_char, notify_only)}}}
        << Lang::en << QStringList{upper_char} << QStringList{} << QStringList{char_line(upper_char, u"notify"_s)};

    // The fallback finds nothing here either, which gives empty lists and no log line.
    QTest::newRow("no candidate") << ServiceTree{{own_service, {make_char(command_char, write_only)}}, {battery, {}}}
                                  << Lang::en << QStringList{} << QStringList{} << QStringList{};

    QTest::newRow("empty tree") << ServiceTree{} << Lang::en << QStringList{} << QStringList{} << QStringList{};

    // Only the label is translated; the property names stay as they are.
    QTest::newRow("chinese log line") << ServiceTree{{own_service, {make_char(reply_char, {u"read"_s, u"notify"_s})}}}
                                      << Lang::zh << QStringList{reply_char} << QStringList{reply_char}
                                      << QStringList{u"特征值: %1 (notify/read)"_s.arg(reply_char)};
}

void TestReplyChannels::get_reply_characteristics()
{
    QFETCH(ServiceTree, tree);
    QFETCH(Lang, lang);
    QFETCH(QStringList, notify_uuids);
    QFETCH(QStringList, read_uuids);
    QFETCH(QStringList, log);

    // A fresh narrator for each row, so its lines come from this one call.
    RecordingNarrator narrator(lang);
    const ReplyChannels channels = ::get_reply_characteristics(tree, narrator);
    QCOMPARE(channels.notify_uuids, notify_uuids);
    QCOMPARE(channels.read_uuids, read_uuids);
    QCOMPARE(narrator.lines, log);
}

void TestReplyChannels::reply_line_data()
{
    QTest::addColumn<Lang>("lang");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("expected");

    // The line ending is dropped from a reply that has text.
    QTest::newRow("text") << Lang::en << QByteArray("OK\r\n") << u"Reply: %1: OK"_s.arg(reply_char);
    // With nothing but a line ending there is no text to show, so the bytes are written out in
    // hex: 0D 0A.
    QTest::newRow("hex") << Lang::en << QByteArray("\r\n") << u"Reply: %1: 0D 0A"_s.arg(reply_char);
    // The marker for an empty payload is the same in both languages.
    QTest::newRow("empty, chinese") << Lang::zh << QByteArray() << u"设备回复: %1: (empty)"_s.arg(reply_char);
}

void TestReplyChannels::reply_line()
{
    QFETCH(Lang, lang);
    QFETCH(QByteArray, payload);
    QFETCH(QString, expected);

    const RecordingNarrator narrator(lang);
    QCOMPARE(::reply_line(narrator, reply_char, payload), expected);
}

// A delivery discovers a device's services in order only until the ones known settle its choices.
// Whenever they do, the choices made from them must be those made from the whole tree.
void TestReplyChannels::delivery_services_settled_data()
{
    QTest::addColumn<ServiceTree>("tree");
    QTest::addColumn<int>("settled_after"); // services needed; -1 when only the whole tree will do

    const ServiceInfo own{own_service, {make_char(command_char, write_only), make_char(reply_char, notify_only)}};
    const ServiceInfo info{device_info, {make_char(maker_name, read_only), make_char(model_number, read_only)}};
    // The own service brings both things needed, the command characteristic and a reply candidate,
    // so one service is enough.
    QTest::newRow("own service first") << ServiceTree{own, info} << 1;
    QTest::newRow("a standard service before it") << ServiceTree{info, own, {battery, {}}} << 2;
    // The first command characteristic in tree order counts, even outside the own service. After
    // one service it is known but the replies are not; the second settles those.
    QTest::newRow("an earlier command characteristic elsewhere")
        << ServiceTree{{vendor_service, {make_char(command_char, notify_only)}}, own, info} << 2;
    // The reverse case: the reply candidate is known after one service, the command characteristic
    // after two.
    QTest::newRow("command characteristic only after it")
        << ServiceTree{{own_service, {make_char(reply_char, notify_only)}},
                       {vendor_service, {make_char(command_char, write_only)}},
                       info}
        << 2;
    // Without a command characteristic even the full tree does not report itself settled, so -1
    // expects false for every prefix.
    QTest::newRow("own service without the command characteristic")
        << ServiceTree{{own_service, {make_char(reply_char, notify_only)}}, info} << -1;
    // Replies come from the fallback here, and a service still to come could add to them, so no
    // prefix may settle.
    QTest::newRow("own service without a reply candidate")
        << ServiceTree{{own_service, {make_char(command_char, write_only)}}, info} << -1;
    QTest::newRow("no own service")
        << ServiceTree{info,
                       {vendor_service, {make_char(command_char, write_only), make_char(vendor_notify, notify_only)}}}
        << -1;
    // Both uuids must match whatever their case, and a readable characteristic serves as the reply
    // candidate as well as a notifying one.
    QTest::newRow("upper-case uuids") << ServiceTree{
        {own_service.toUpper(), {make_char(command_char.toUpper(), write_only), make_char(read_char, read_only)}},
        info} << 1;
    QTest::newRow("empty tree") << ServiceTree{} << -1;
}

void TestReplyChannels::delivery_services_settled()
{
    QFETCH(ServiceTree, tree);
    QFETCH(int, settled_after);

    // The first match in tree order, ignoring case, returned as a copy.
    const auto first_command_char = [](const ServiceTree &services) -> std::optional<CharacteristicInfo> {
        for (const auto &[service, characteristic] : iter_characteristics(services)) {
            if (characteristic->uuid.compare(command_char, Qt::CaseInsensitive) == 0)
                return *characteristic;
        }
        return std::nullopt;
    };
    RecordingNarrator whole_log(Lang::en);
    const ReplyChannels whole = ::get_reply_characteristics(tree, whole_log);

    // Runs from no services to all of them, so it also proves that a settled answer stays settled:
    // with settled_after 2 and three services the results are false, false, true, true.
    for (qsizetype known = 0; known <= tree.size(); ++known) {
        const ServiceTree prefix = tree.first(known);
        const bool settled = ::delivery_services_settled(prefix);
        QCOMPARE(settled, settled_after >= 0 && known >= settled_after);
        if (!settled)
            continue;
        RecordingNarrator prefix_log(Lang::en);
        const ReplyChannels chosen = ::get_reply_characteristics(prefix, prefix_log);
        QCOMPARE(chosen.notify_uuids, whole.notify_uuids);
        QCOMPARE(chosen.read_uuids, whole.read_uuids);
        // The log must match too: stopping discovery early may not change what the user reads.
        QCOMPARE(prefix_log.lines, whole_log.lines);
        const std::optional<CharacteristicInfo> command = first_command_char(prefix);
        // Settled promises a command characteristic. This check must come before the dereference
        // below, and it covers the whole tree as well, which contains the prefix.
        QVERIFY(command);
        // Equal properties show that the early choice would be written to in the same way as the
        // one from the whole tree.
        QCOMPARE(command->properties, first_command_char(tree)->properties);
    }
}

QTEST_GUILESS_MAIN(TestReplyChannels)
#include "tst_reply_channels.moc"
