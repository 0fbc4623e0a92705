// SPDX-License-Identifier: MIT
// The device session against a unit scripted in memory. Its scan: which devices it lists, under which
// name, and how a failed discovery ends it. Its delivery: which channels it listens to and reads, how
// it writes, the order of its calls, and how a failure at each step ends it. Both are checked by the
// exact log lines in the program's real texts, the calls the platform received and what the session
// reports. No bus and no timer: the session's waits are noted as steps, not sat through.
#include "session/device_session.h"
#include "tests/recording_narrator.h"
#include "tests/scripted_platform.h"
#include "tests/test_uuids.h"

#include <QCoro/QCoroTask>
#include <QTest>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(Script)

using namespace uuids;

namespace {

const QString unit_address = u"C0:FF:EE:00:00:0A"_s;

const QStringList with_response{u"write"_s};
const QStringList notify{u"notify"_s};
const QStringList readable{u"read"_s};

// The unit's own service: the command characteristic (writable with response) and `replies`.
ServiceInfo own(const QList<CharacteristicInfo> &replies, const QStringList &command_props = with_response)
{
    ServiceInfo service{own_service, {{command_char, command_props}}};
    service.characteristics.append(replies);
    return service;
}

// The unit answers every command with "OK" by notification on `uuid`.
Script notifying(const QString &uuid, const QStringList &props = notify)
{
    return Script{.services = {own({{uuid, props}})}, .notifications = {{uuid, "OK\r\n"}}};
}

Script failing(Script unit, const QString &step, const QString &text)
{
    unit.failures.append({step, BleError(text)});
    return unit;
}

const QString connecting = u"Connecting to: C0:FF:EE:00:00:0A..."_s;
const QString connected = u"Connected, preparing to send commands..."_s;
const QString listening = u"Listening for device replies..."_s;
const QString no_reply_char = u"No notify/indicate/read characteristic found for replies."_s;
const QString done = u"Command(s) completed, disconnecting."_s;

QString char_line(const QString &uuid, const QString &props)
{
    return u"Characteristic: %1 (%2)"_s.arg(uuid, props);
}
QString sent(const QString &command)
{
    return u"Sent: "_s + command;
}
QString reply(const QString &uuid, const QString &text)
{
    return u"Reply: %1: %2"_s.arg(uuid, text);
}
QString listen_failed(const QString &uuid, const QString &error)
{
    return u"Reply listener failed on %1: %2"_s.arg(uuid, error);
}
QString failed(const QString &error)
{
    return u"Operation failed: "_s + error;
}

const QString connect_step = u"connect C0:FF:EE:00:00:0A"_s;
QString written(const QString &bytes)
{
    return u"write ae01 with response: "_s + bytes;
}
const QString write_pause = u"wait 800 ms"_s;
const QString final_listening = u"wait 2000 ms"_s;

// The button that starts the deliveries here; the session hands it back in its signals.
constexpr ActionButton requester = ActionButton::send_all;

// A device that the discovery heard: its address, its strength, the local name it advertised and
// its own name.
DiscoveredDevice heard(const QString &address, int rssi, const QString &advertised = {}, const QString &own = {})
{
    return DiscoveredDevice{.address = address, .name = own, .advertised_name = advertised, .rssi = rssi};
}

Script hearing(const QList<DiscoveredDevice> &devices)
{
    return Script{.heard = devices};
}

Script discovery_failing(const BleError &failure)
{
    return Script{.failures = {{u"discover"_s, failure}}};
}

const QString scanning = u"Scanning nearby devices..."_s;
QString scan_done(int count)
{
    return u"Scan complete, found %1 matching devices."_s.arg(count);
}
QString scan_failed(const QString &error)
{
    return u"Scan failed: "_s + error;
}
// A listed device as "address|strength|name".
QString row(const QString &address, int rssi, const QString &name)
{
    return u"%1|%2|%3"_s.arg(address).arg(rssi).arg(name);
}
const QString unknown = u"未知设备"_s;

} // namespace

class SessionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldDeliverOverTheChosenChannels_data();
    void shouldDeliverOverTheChosenChannels() { deliver(); }
    void shouldEndAtTheStepThatFails_data();
    void shouldEndAtTheStepThatFails() { deliver(); }
    void shouldListWhatTheScanHeard_data();
    void shouldListWhatTheScanHeard();

private:
    static void add_columns();
    void deliver();
};

void SessionTest::add_columns()
{
    QTest::addColumn<Script>("unit");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QStringList>("lines"); // every line of the delivery
    QTest::addColumn<QStringList>("steps"); // every call the unit received, and the session's waits
    QTest::addColumn<bool>("completed");    // as delivery_ended reports it
}

void SessionTest::shouldDeliverOverTheChosenChannels_data()
{
    add_columns();
    const QStringList one{u"X&1"_s};
    const QStringList three{u"A&1"_s, u"B&2"_s, u"C&3"_s};

    // One row a case, laid out as a table.
    // clang-format off

    // The reply comes by notification while the session pauses; it listens 2 s more, then ends the
    // subscription before it disconnects.
    QTest::newRow("notify")
        << notifying(reply_char) << one
        << QStringList{connecting, connected, char_line(reply_char, u"notify"_s), listening,
                       sent(u"X&1"_s), reply(reply_char, u"OK"_s), done}
        << QStringList{connect_step, u"subscribe ae02"_s, written(u"X&1"_s), write_pause, final_listening,
                       u"unsubscribe ae02"_s, u"disconnect"_s}
        << true;
    QTest::newRow("indicate listens like notify")
        << notifying(reply_char, {u"indicate"_s}) << one
        << QStringList{connecting, connected, char_line(reply_char, u"indicate"_s), listening,
                       sent(u"X&1"_s), reply(reply_char, u"OK"_s), done}
        << QStringList{connect_step, u"subscribe ae02"_s, written(u"X&1"_s), write_pause, final_listening,
                       u"unsubscribe ae02"_s, u"disconnect"_s}
        << true;

    // A readable channel only: read once after the pause that follows each write; no listening
    // line, no no-channel line, no final wait.
    QTest::newRow("read only")
        << Script{.services = {own({{read_char, readable}})}, .read_values = {{read_char, "VOL 20"}}} << three
        << QStringList{connecting, connected, char_line(read_char, u"read"_s),
                       sent(u"A&1"_s), reply(read_char, u"VOL 20"_s),
                       sent(u"B&2"_s), reply(read_char, u"VOL 20"_s),
                       sent(u"C&3"_s), reply(read_char, u"VOL 20"_s),
                       done}
        << QStringList{connect_step,
                       written(u"A&1"_s), write_pause, u"read ae03"_s,
                       written(u"B&2"_s), write_pause, u"read ae03"_s,
                       written(u"C&3"_s), write_pause, u"read ae03"_s,
                       u"disconnect"_s}
        << true;

    // One channel that notifies and is readable: subscribed to, and read after each command too.
    QTest::newRow("notify and read on one channel")
        << Script{.services = {own({{reply_char, {u"read"_s, u"notify"_s}}})},
                  .notifications = {{reply_char, "N"}},
                  .read_values = {{reply_char, "R"}}}
        << one
        << QStringList{connecting, connected, char_line(reply_char, u"notify/read"_s), listening,
                       sent(u"X&1"_s), reply(reply_char, u"N"_s), reply(reply_char, u"R"_s), done}
        << QStringList{connect_step, u"subscribe ae02"_s, written(u"X&1"_s), write_pause, u"read ae02"_s,
                       final_listening, u"unsubscribe ae02"_s, u"disconnect"_s}
        << true;

    // Nothing to listen to or read: said once, and the commands still go out.
    QTest::newRow("no reply channel")
        << Script{.services = {own({})}} << one
        << QStringList{connecting, connected, no_reply_char, sent(u"X&1"_s), done}
        << QStringList{connect_step, written(u"X&1"_s), write_pause, u"disconnect"_s}
        << true;

    // A readable standard service before the unit's own one: only the own service's channel is used.
    QTest::newRow("own service preferred")
        << Script{.services = {{device_info, {{model_number, readable}}}, own({{reply_char, notify}})},
                  .notifications = {{reply_char, "OK"}},
                  .read_values = {{model_number, "M1"}}}
        << one
        << QStringList{connecting, connected, char_line(reply_char, u"notify"_s), listening,
                       sent(u"X&1"_s), reply(reply_char, u"OK"_s), done}
        << QStringList{connect_step, u"subscribe ae02"_s, written(u"X&1"_s), write_pause, final_listening,
                       u"unsubscribe ae02"_s, u"disconnect"_s}
        << true;

    // The own service has no reply channel: every channel of every other service is used.
    QTest::newRow("other services when the own one has none")
        << Script{.services = {own({}), {device_info, {{model_number, readable}}},
                               {vendor_service, {{vendor_notify, notify}}}},
                  .notifications = {{vendor_notify, "OK"}},
                  .read_values = {{model_number, "M1"}}}
        << one
        << QStringList{connecting, connected, char_line(model_number, u"read"_s),
                       char_line(vendor_notify, u"notify"_s), listening,
                       sent(u"X&1"_s), reply(vendor_notify, u"OK"_s), reply(model_number, u"M1"_s), done}
        << QStringList{connect_step, u"subscribe ff01"_s, written(u"X&1"_s), write_pause, u"read 2a24"_s,
                       final_listening, u"unsubscribe ff01"_s, u"disconnect"_s}
        << true;

    // The write type comes from the command characteristic's properties.
    QTest::newRow("write without response is all it offers")
        << Script{.services = {own({{reply_char, notify}}, {u"write-without-response"_s})},
                  .notifications = {{reply_char, "OK"}}}
        << QStringList{u"MODE&2"_s}
        << QStringList{connecting, connected, char_line(reply_char, u"notify"_s), listening,
                       sent(u"MODE&2"_s), reply(reply_char, u"OK"_s), done}
        << QStringList{connect_step, u"subscribe ae02"_s, u"write ae01 without response: MODE&2"_s, write_pause,
                       final_listening, u"unsubscribe ae02"_s, u"disconnect"_s}
        << true;
    QTest::newRow("both write types: with response")
        << Script{.services = {own({}, {u"write-without-response"_s, u"write"_s})}} << QStringList{u"MODE&2"_s}
        << QStringList{connecting, connected, no_reply_char, sent(u"MODE&2"_s), done}
        << QStringList{connect_step, written(u"MODE&2"_s), write_pause, u"disconnect"_s}
        << true;

    // An empty notification is shown as "(empty)"; an empty read shows nothing.
    QTest::newRow("empty replies")
        << Script{.services = {own({{reply_char, notify}, {read_char, readable}})},
                  .notifications = {{reply_char, ""}},
                  .read_values = {{read_char, ""}}}
        << one
        << QStringList{connecting, connected, char_line(reply_char, u"notify"_s), char_line(read_char, u"read"_s),
                       listening, sent(u"X&1"_s), reply(reply_char, u"(empty)"_s), done}
        << QStringList{connect_step, u"subscribe ae02"_s, written(u"X&1"_s), write_pause, u"read ae03"_s,
                       final_listening, u"unsubscribe ae02"_s, u"disconnect"_s}
        << true;

    // The PIN is starred in the log only; the unit receives it as typed.
    QTest::newRow("PIN masked in the log")
        << Script{.services = {own({})}} << QStringList{u"BTPIN0&"_s, u"BTPIN&2957"_s, u"BTRESAT&"_s}
        << QStringList{connecting, connected, no_reply_char,
                       sent(u"BTPIN0&"_s), sent(u"BTPIN&****"_s), sent(u"BTRESAT&"_s), done}
        << QStringList{connect_step,
                       written(u"BTPIN0&"_s), write_pause,
                       written(u"BTPIN&2957"_s), write_pause,
                       written(u"BTRESAT&"_s), write_pause,
                       u"disconnect"_s}
        << true;
    // clang-format on
}

void SessionTest::shouldEndAtTheStepThatFails_data()
{
    add_columns();
    const QStringList one{u"X&1"_s};
    const QStringList two{u"A&1"_s, u"B&2"_s};
    const QStringList three{u"A&1"_s, u"B&2"_s, u"C&3"_s};
    const Script unit = notifying(reply_char);
    const Script read_unit{.services = {own({{read_char, readable}})}, .read_values = {{read_char, "VOL 20"}}};
    Script not_found = unit;
    not_found.failures.append({u"connect"_s, BleError(FailureKind::not_found, {{u"address"_s, unit_address}})});

    // One row a case, laid out as a table.
    // clang-format off

    // Connecting fails: the failure in the platform's words, nothing to release.
    QTest::newRow("connect")
        << failing(unit, u"connect"_s, u"Page Timeout"_s) << one
        << QStringList{connecting, failed(u"Page Timeout"_s)}
        << QStringList{connect_step}
        << false;
    // A failure of the program's own kind is worded by the catalogue.
    QTest::newRow("connect, unit not found")
        << not_found << one
        << QStringList{connecting, failed(u"Device C0:FF:EE:00:00:0A was not found nearby; it may be switched "
                                          "off or out of range."_s)}
        << QStringList{connect_step}
        << false;

    // The only subscription fails and nothing is readable: the failure and the no-channel line; the
    // command still goes out, no final wait, nothing to unsubscribe, and the unit's notification
    // reaches nobody.
    QTest::newRow("subscribe")
        << failing(unit, u"subscribe"_s, u"Operation is not supported"_s) << one
        << QStringList{connecting, connected, char_line(reply_char, u"notify"_s),
                       listen_failed(reply_char, u"Operation is not supported"_s), no_reply_char,
                       sent(u"X&1"_s), done}
        << QStringList{connect_step, u"subscribe ae02"_s, written(u"X&1"_s), write_pause, u"disconnect"_s}
        << true;
    // The failed channel is readable too: it is still read after each command.
    QTest::newRow("subscribe, channel readable")
        << failing(Script{.services = {own({{reply_char, {u"notify"_s, u"read"_s}}})},
                          .notifications = {{reply_char, "N"}},
                          .read_values = {{reply_char, "R"}}},
                   u"subscribe"_s, u"Operation is not supported"_s)
        << one
        << QStringList{connecting, connected, char_line(reply_char, u"notify/read"_s),
                       listen_failed(reply_char, u"Operation is not supported"_s),
                       sent(u"X&1"_s), reply(reply_char, u"R"_s), done}
        << QStringList{connect_step, u"subscribe ae02"_s, written(u"X&1"_s), write_pause, u"read ae02"_s,
                       u"disconnect"_s}
        << true;
    // One of two subscriptions fails: the session listens on the other and ends only that one.
    QTest::newRow("subscribe, one of two")
        << failing(Script{.services = {own({{reply_char, notify}, {second_reply_char, notify}})},
                          .notifications = {{reply_char, "A"}, {second_reply_char, "B"}}},
                   u"subscribe ae02"_s, u"Operation is not supported"_s)
        << one
        << QStringList{connecting, connected, char_line(reply_char, u"notify"_s),
                       char_line(second_reply_char, u"notify"_s),
                       listen_failed(reply_char, u"Operation is not supported"_s), listening,
                       sent(u"X&1"_s), reply(second_reply_char, u"B"_s), done}
        << QStringList{connect_step, u"subscribe ae02"_s, u"subscribe ae04"_s, written(u"X&1"_s), write_pause,
                       final_listening, u"unsubscribe ae04"_s, u"disconnect"_s}
        << true;

    // The first write fails: the delivery ends there; the subscription ends with the link.
    QTest::newRow("write")
        << failing(unit, u"write"_s, u"Not permitted"_s) << two
        << QStringList{connecting, connected, char_line(reply_char, u"notify"_s), listening,
                       failed(u"Not permitted"_s)}
        << QStringList{connect_step, u"subscribe ae02"_s, written(u"A&1"_s), u"disconnect"_s}
        << false;
    // The second of three writes fails: the first one's reply is in, the third is never written.
    QTest::newRow("write, second of three")
        << failing(unit, written(u"B&2"_s), u"Not permitted"_s) << three
        << QStringList{connecting, connected, char_line(reply_char, u"notify"_s), listening,
                       sent(u"A&1"_s), reply(reply_char, u"OK"_s), failed(u"Not permitted"_s)}
        << QStringList{connect_step, u"subscribe ae02"_s, written(u"A&1"_s), write_pause, written(u"B&2"_s),
                       u"disconnect"_s}
        << false;
    // No command characteristic: channels are still chosen and subscribed, then the write fails.
    QTest::newRow("write, no command characteristic")
        << Script{.services = {{own_service, {{reply_char, notify}}}}} << one
        << QStringList{connecting, connected, char_line(reply_char, u"notify"_s), listening,
                       failed(u"Characteristic %1 was not found on the device"_s.arg(command_char))}
        << QStringList{connect_step, u"subscribe ae02"_s, u"write ae01 without response: X&1"_s, u"disconnect"_s}
        << false;
    // A command that has no UTF-8 form (a lone surrogate) is never written.
    QTest::newRow("write, no UTF-8 form")
        << unit << QStringList{u"A&"_s + QChar(0xd800)}
        << QStringList{connecting, connected, char_line(reply_char, u"notify"_s), listening,
                       failed(u"The command holds a character that has no UTF-8 form"_s)}
        << QStringList{connect_step, u"subscribe ae02"_s, u"disconnect"_s}
        << false;

    // Every read fails: each failure is logged and the delivery goes on.
    QTest::newRow("read")
        << failing(read_unit, u"read"_s, u"Read failed"_s) << two
        << QStringList{connecting, connected, char_line(read_char, u"read"_s),
                       sent(u"A&1"_s), listen_failed(read_char, u"Read failed"_s),
                       sent(u"B&2"_s), listen_failed(read_char, u"Read failed"_s),
                       done}
        << QStringList{connect_step,
                       written(u"A&1"_s), write_pause, u"read ae03"_s,
                       written(u"B&2"_s), write_pause, u"read ae03"_s,
                       u"disconnect"_s}
        << true;

    // A read of the first of two channels fails: the second is still read.
    QTest::newRow("read, first of two channels")
        << failing(Script{.services = {own({{read_char, readable}, {second_reply_char, readable}})},
                          .read_values = {{second_reply_char, "VOL 20"}}},
                   u"read ae03"_s, u"Read failed"_s)
        << one
        << QStringList{connecting, connected, char_line(read_char, u"read"_s),
                       char_line(second_reply_char, u"read"_s), sent(u"X&1"_s),
                       listen_failed(read_char, u"Read failed"_s), reply(second_reply_char, u"VOL 20"_s), done}
        << QStringList{connect_step, written(u"X&1"_s), write_pause, u"read ae03"_s, u"read ae04"_s,
                       u"disconnect"_s}
        << true;

    // Ending the subscription fails: ignored without a line.
    QTest::newRow("unsubscribe")
        << failing(unit, u"unsubscribe"_s, u"Not connected"_s) << one
        << QStringList{connecting, connected, char_line(reply_char, u"notify"_s), listening,
                       sent(u"X&1"_s), reply(reply_char, u"OK"_s), done}
        << QStringList{connect_step, u"subscribe ae02"_s, written(u"X&1"_s), write_pause, final_listening,
                       u"unsubscribe ae02"_s, u"disconnect"_s}
        << true;

    // Ending the first of two subscriptions fails: the second is still ended.
    QTest::newRow("unsubscribe, first of two")
        << failing(Script{.services = {own({{reply_char, notify}, {second_reply_char, notify}})}},
                   u"unsubscribe ae02"_s, u"Not connected"_s)
        << one
        << QStringList{connecting, connected, char_line(reply_char, u"notify"_s),
                       char_line(second_reply_char, u"notify"_s), listening, sent(u"X&1"_s), done}
        << QStringList{connect_step, u"subscribe ae02"_s, u"subscribe ae04"_s, written(u"X&1"_s), write_pause,
                       final_listening, u"unsubscribe ae02"_s, u"unsubscribe ae04"_s, u"disconnect"_s}
        << true;

    // Releasing the link fails after every command got through: done, then the failure.
    QTest::newRow("disconnect")
        << failing(unit, u"disconnect"_s, u"Busy"_s) << one
        << QStringList{connecting, connected, char_line(reply_char, u"notify"_s), listening,
                       sent(u"X&1"_s), reply(reply_char, u"OK"_s), done, failed(u"Busy"_s)}
        << QStringList{connect_step, u"subscribe ae02"_s, written(u"X&1"_s), write_pause, final_listening,
                       u"unsubscribe ae02"_s, u"disconnect"_s}
        << false;
    // After a failed write, a failed release adds nothing: one failure line, the first one.
    QTest::newRow("disconnect after a failed write")
        << failing(failing(unit, u"write"_s, u"Not permitted"_s), u"disconnect"_s, u"Busy"_s) << one
        << QStringList{connecting, connected, char_line(reply_char, u"notify"_s), listening,
                       failed(u"Not permitted"_s)}
        << QStringList{connect_step, u"subscribe ae02"_s, written(u"X&1"_s), u"disconnect"_s}
        << false;
    // clang-format on
}

void SessionTest::deliver()
{
    QFETCH(Script, unit);
    QFETCH(QStringList, commands);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, steps);
    QFETCH(bool, completed);

    RecordingNarrator narrator(Lang::en);
    auto scripted = std::make_unique<ScriptedPlatform>(unit);
    ScriptedPlatform &platform = *scripted;
    DeviceSession session(narrator, std::move(scripted), nullptr,
                          [&platform](std::chrono::milliseconds duration) { return platform.pass(duration); });
    // Where in the log each of the session's signals came, and what it carried.
    QList<qsizetype> started_at;
    QList<qsizetype> ended_at;
    QList<bool> ended_completed;
    connect(&session, &DeviceSession::delivery_started, this, [&](ActionButton who) {
        QCOMPARE(who, requester);
        started_at.append(narrator.lines.size());
    });
    connect(&session, &DeviceSession::delivery_ended, this, [&](ActionButton who, bool complete) {
        QCOMPARE(who, requester);
        ended_at.append(narrator.lines.size());
        ended_completed.append(complete);
    });

    QCoro::waitFor(session._connect_and_send(unit_address, commands, requester));

    QCOMPARE(narrator.lines, lines);
    QCOMPARE(platform.steps, steps);
    QCOMPARE(platform.links_alive, 0);
    QCOMPARE(started_at, QList<qsizetype>{0});
    // delivery_ended once, after the delivery's last line.
    QCOMPARE(ended_at, QList<qsizetype>{lines.size()});
    QCOMPARE(ended_completed, QList<bool>{completed});
}

void SessionTest::shouldListWhatTheScanHeard_data()
{
    QTest::addColumn<Script>("unit");
    QTest::addColumn<QStringList>("rows");    // the rows handed over for the list, when the scan ends so
    QTest::addColumn<QStringList>("lines");   // every line of the scan
    QTest::addColumn<QString>("failure");     // the failure reported instead of rows; "" for none
    QTest::addColumn<bool>("offer_power_on"); // switching this computer's Bluetooth on is offered

    const QString a = u"AA:00:00:00:00:01"_s;
    const QString b = u"AA:00:00:00:00:02"_s;
    const QString c = u"AA:00:00:00:00:03"_s;
    const QString d = u"AA:00:00:00:00:04"_s;
    const QString e = u"AA:00:00:00:00:05"_s;
    const QString f = u"AA:00:00:00:00:06"_s;

    // One row a case, laid out as a table.
    // clang-format off

    // The threshold, -70 dBm, is inclusive.
    QTest::newRow("at the threshold")
        << hearing({heard(a, -70, u"Edge"_s)})
        << QStringList{row(a, -70, u"Edge"_s)} << QStringList{scanning, scan_done(1)} << QString() << false;
    QTest::newRow("just below the threshold")
        << hearing({heard(a, -71, u"Weak"_s)})
        << QStringList{} << QStringList{scanning, scan_done(0)} << QString() << false;
    // 127 dBm is a controller's "no strength available": it says nothing of the distance.
    QTest::newRow("no strength (127)")
        << hearing({heard(a, 127, u"Unit"_s)})
        << QStringList{} << QStringList{scanning, scan_done(0)} << QString() << false;
    // Nothing heard still hands over an empty list, which empties the window's.
    QTest::newRow("nothing heard")
        << hearing({})
        << QStringList{} << QStringList{scanning, scan_done(0)} << QString() << false;

    // The name shown: the advertised one, else the device's own, else the fixed text in Chinese,
    // whatever the language.
    QTest::newRow("advertised name before own name")
        << hearing({heard(a, -50, u"Advertised"_s, u"Own"_s)})
        << QStringList{row(a, -50, u"Advertised"_s)} << QStringList{scanning, scan_done(1)} << QString() << false;
    QTest::newRow("own name when none is advertised")
        << hearing({heard(a, -50, QString(), u"Own"_s)})
        << QStringList{row(a, -50, u"Own"_s)} << QStringList{scanning, scan_done(1)} << QString() << false;
    QTest::newRow("no name at all")
        << hearing({heard(a, -50)})
        << QStringList{row(a, -50, unknown)} << QStringList{scanning, scan_done(1)} << QString() << false;
    // A name is shown as one line that reads as received.
    QTest::newRow("name that would break the line")
        << hearing({heard(a, -50, u"Unit\nTwo"_s)})
        << QStringList{row(a, -50, u"Unit<U+000A>Two"_s)} << QStringList{scanning, scan_done(1)} << QString()
        << false;

    // Several devices: those listed keep the order heard, not the order of strength.
    QTest::newRow("several devices, in the order heard")
        << hearing({heard(a, -60, u"Far"_s), heard(b, -71, u"Too weak"_s), heard(c, -40, u"Near"_s),
                    heard(d, 127, u"No strength"_s), heard(e, -70, QString(), u"Edge"_s), heard(f, -55)})
        << QStringList{row(a, -60, u"Far"_s), row(c, -40, u"Near"_s), row(e, -70, u"Edge"_s), row(f, -55, unknown)}
        << QStringList{scanning, scan_done(4)} << QString() << false;

    // A failed discovery hands over no rows, so the list keeps its own: one failure line, in the
    // platform's words, else the catalogue's.
    QTest::newRow("discovery fails")
        << discovery_failing(BleError(u"Resource Not Ready"_s))
        << QStringList{} << QStringList{scanning, scan_failed(u"Resource Not Ready"_s)}
        << u"Resource Not Ready"_s << false;
    QTest::newRow("discovery fails: no adapter")
        << discovery_failing(BleError(FailureKind::host_no_adapter))
        << QStringList{}
        << QStringList{scanning, scan_failed(u"No Bluetooth adapter was found on this computer; plug one in and try "
                                             "again."_s)}
        << u"No Bluetooth adapter was found on this computer; plug one in and try again."_s << false;
    // Bluetooth off: after the failure line, the session offers to switch it on and scan again.
    QTest::newRow("discovery fails: Bluetooth off")
        << discovery_failing(BleError(FailureKind::host_powered_off))
        << QStringList{}
        << QStringList{scanning, scan_failed(u"This computer's Bluetooth is turned off; turn it on in the system "
                                             "settings and try again."_s)}
        << u"This computer's Bluetooth is turned off; turn it on in the system settings and try again."_s << true;
    // clang-format on
}

void SessionTest::shouldListWhatTheScanHeard()
{
    QFETCH(Script, unit);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, lines);
    QFETCH(QString, failure);
    QFETCH(bool, offer_power_on);

    RecordingNarrator narrator(Lang::en);
    auto scripted = std::make_unique<ScriptedPlatform>(unit);
    ScriptedPlatform &platform = *scripted;
    DeviceSession session(narrator, std::move(scripted));
    // Where in the log each of the session's signals came, and what it carried.
    QList<std::pair<qsizetype, QStringList>> finished;
    QList<std::pair<qsizetype, QString>> failed;
    QList<qsizetype> ended_at;
    QList<qsizetype> offered_at;
    connect(&session, &DeviceSession::scan_finished, this, [&](const QList<DeviceRow> &listed) {
        QStringList shown;
        for (const DeviceRow &device : listed)
            shown.append(row(device.address, device.rssi, device.name));
        finished.append({narrator.lines.size(), shown});
    });
    const auto on_failed = [&](const QString &error) { failed.append({narrator.lines.size(), error}); };
    connect(&session, &DeviceSession::scan_failed, this, on_failed);
    connect(&session, &DeviceSession::scan_ended, this, [&] { ended_at.append(narrator.lines.size()); });
    connect(&session, &DeviceSession::powered_off_met, this, [&](const UserRequest &request) {
        QCOMPARE(request.kind, UserRequest::Kind::scan);
        offered_at.append(narrator.lines.size());
    });

    QCoro::waitFor(session._scan());

    QCOMPARE(narrator.lines, lines);
    // One discovery of 4 s.
    QCOMPARE(platform.steps, QStringList{u"discover 4000 ms"_s});
    if (failure.isEmpty()) {
        // The rows are handed over before the count line, so the list is full when it shows.
        QCOMPARE(finished, (QList<std::pair<qsizetype, QStringList>>{{1, rows}}));
        QVERIFY(failed.isEmpty());
    } else {
        QVERIFY(finished.isEmpty());
        QCOMPARE(failed, (QList<std::pair<qsizetype, QString>>{{2, failure}}));
    }
    QCOMPARE(offered_at, offer_power_on ? QList<qsizetype>{2} : QList<qsizetype>{});
    // scan_ended once, after the scan's last line.
    QCOMPARE(ended_at, QList<qsizetype>{lines.size()});
}

QTEST_GUILESS_MAIN(SessionTest)
#include "tst_session.moc"
