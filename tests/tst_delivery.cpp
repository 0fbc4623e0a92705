// SPDX-License-Identifier: MIT
// Command delivery end to end: the real App and its BlueZ client against the simulated audio unit,
// checked on both sides: the log lines, and the calls that reached the simulated BlueZ.
#include "app/app.h"
#include "sim_fixture.h"
#include "tests/test_uuids.h"
#include "tests/window_widgets.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString unit_a = QStringLiteral("C0:FF:EE:00:00:0A");
const QString unit_b = QStringLiteral("C0:FF:EE:00:00:0B");

QString connecting(const QString &address)
{
    return QStringLiteral("Connecting to: %1...").arg(address);
}
const QString connected = QStringLiteral("Connected, preparing to send commands...");
const QString listening = QStringLiteral("Listening for device replies...");
const QString no_reply_char = QStringLiteral("No notify/indicate/read characteristic found for replies.");
const QString done = QStringLiteral("Command(s) completed, disconnecting.");

// The log after the ready line.
QStringList delivery_lines(const AppWindow &window)
{
    return window.lines().mid(1);
}

} // namespace

class DeliveryTest : public SimulatorTest
{
    Q_OBJECT

private Q_SLOTS:
    void shouldDeliverOneCommandAndLogTheReply()
    {
        // An audio unit with its own service (write + notify) and a readable standard service:
        // only the notify channel is used; the reply arrives by notification; 2 s of listening.
        sim->add_known_device(unit_a);
        AppWindow window;
        QElapsedTimer timer;
        timer.start();
        deliver_from(window, widgets_of(*window.app).btn_row1, unit_a, {QStringLiteral("BTNAME&Hall")});
        QVERIFY(timer.elapsed() >= 2800);
        QCOMPARE(delivery_lines(window),
                 (QStringList{connecting(unit_a), connected,
                              QStringLiteral("Characteristic: %1 (notify)").arg(uuids::reply_char), listening,
                              QStringLiteral("Sent: BTNAME&Hall"),
                              QStringLiteral("Reply: %1: BTNAME OK").arg(uuids::reply_char), done}));
        QCOMPARE(widgets_of(*window.app).btn_row1->text(), QStringLiteral("Send"));
        QVERIFY(widgets_of(*window.app).btn_row1->isEnabled());

        const QList<SimCall> log = sim->call_log();
        const QString device = Simulator::device_path(unit_a);
        const QList<SimCall> writes = calls_named(log, QStringLiteral("WriteValue"), device);
        QCOMPARE(writes.size(), 1);
        QCOMPARE(writes[0].path, sim->characteristic_path(unit_a, uuids::command_char));
        QCOMPARE(writes[0].args[0].toByteArray(), QByteArray("BTNAME&Hall"));
        QCOMPARE(writes[0].args[1].toMap().value(QStringLiteral("type")).toString(), QStringLiteral("request"));
        QVERIFY(calls_named(log, QStringLiteral("ReadValue"), device).isEmpty());
        const QList<SimCall> stops = calls_named(log, QStringLiteral("StopNotify"), device);
        QCOMPARE(calls_named(log, QStringLiteral("StartNotify"), device).size(), 1);
        QCOMPARE(stops.size(), 1);
        QVERIFY2(stops[0].timestamp - writes[0].timestamp >= 2.8 - 0.05,
                 qPrintable(QStringLiteral("write at %1, unsubscribed at %2")
                                .arg(writes[0].timestamp, 0, 'f', 3)
                                .arg(stops[0].timestamp, 0, 'f', 3)));
        QCOMPARE(calls_named(log, QStringLiteral("Disconnect"), device).size(), 1);
        QVERIFY(calls_named(log, QStringLiteral("Disconnect"), device)[0].timestamp > stops[0].timestamp);
    }

    void shouldAskForTheWholeTreeOnceAScanAndNeverInADelivery()
    {
        // BlueZ's whole object tree grows with every device it has heard. The program asks for it
        // on its first look, and follows BlueZ's signals from then on; a scan after an idle while,
        // when the program heard no device's changes, asks for it once more; a delivery never does.
        sim->add_device(unit_a, QStringLiteral("Unit A"), -50);
        AppWindow window;
        window.scan(30000);
        QCOMPARE(sim->calls(QStringLiteral("/"), QStringLiteral("GetManagedObjects")).size(), 1);
        deliver_from(window, widgets_of(*window.app).btn_row1, unit_a, {QStringLiteral("X&1")});
        QCOMPARE(sim->calls(QStringLiteral("/"), QStringLiteral("GetManagedObjects")).size(), 1);
        window.scan(30000);
        QCOMPARE(sim->calls(QStringLiteral("/"), QStringLiteral("GetManagedObjects")).size(), 2);
        deliver_from(window, widgets_of(*window.app).btn_send_all, unit_a,
                     {QStringLiteral("A&1"), QStringLiteral("B&2")});
        QCOMPARE(delivery_lines(window).filter(done).size(), 2);
        QCOMPARE(window.lines().filter(QStringLiteral("Scan complete, found 1 matching devices.")).size(), 2);
        QCOMPARE(sim->calls(QStringLiteral("/"), QStringLiteral("GetManagedObjects")).size(), 2);
    }

    void shouldDeliverToAUnitWhoseLinkChangedWhileTheToolWasIdle_data()
    {
        QTest::addColumn<bool>("connected_before");
        // Another program connected it: BlueZ answers the tool's Connect at once, and the
        // services are resolved already.
        QTest::newRow("connected while idle") << false;
        // Another program's link, up when the tool last looked, went down: the tool's own link
        // has its services resolved only after its Connect.
        QTest::newRow("disconnected while idle") << true;
    }
    void shouldDeliverToAUnitWhoseLinkChangedWhileTheToolWasIdle()
    {
        QFETCH(bool, connected_before);
        sim->add_known_device(unit_a);
        sim->control(QStringLiteral("SetTemporaryTimeout"), {0.0});
        QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("other"));
        const auto call_device = [&](const QString &method) {
            const QDBusMessage reply =
                other.call(QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), Simulator::device_path(unit_a),
                                                          QStringLiteral("org.bluez.Device1"), method));
            return reply.type() == QDBusMessage::ReplyMessage;
        };
        if (connected_before) {
            QVERIFY(call_device(QStringLiteral("Connect")));
            QTRY_VERIFY(sim->device_connected(unit_a));
        }
        AppWindow window;
        // The tool's first look at BlueZ's objects, then an idle while in which the link changes.
        window.scan(30000);
        QVERIFY(call_device(connected_before ? QStringLiteral("Disconnect") : QStringLiteral("Connect")));
        QTRY_COMPARE(sim->device_connected(unit_a), !connected_before);
        QTest::qWait(300); // BlueZ resolves the services of a new link after it answered
        sim->control(QStringLiteral("ClearCallLog"));

        const qsizetype from = window.lines().size();
        deliver_from(window, widgets_of(*window.app).btn_row1, unit_a, {QStringLiteral("BTNAME&Hall")});
        QCOMPARE(window.lines().mid(from),
                 (QStringList{connecting(unit_a), connected,
                              QStringLiteral("Characteristic: %1 (notify)").arg(uuids::reply_char), listening,
                              QStringLiteral("Sent: BTNAME&Hall"),
                              QStringLiteral("Reply: %1: BTNAME OK").arg(uuids::reply_char), done}));
        const QList<SimCall> log = sim->call_log();
        const QString device = Simulator::device_path(unit_a);
        const QList<SimCall> connects = calls_named(log, QStringLiteral("Connect"), device);
        const QList<SimCall> subscriptions = calls_named(log, QStringLiteral("StartNotify"), device);
        QCOMPARE(connects.size(), 1);
        QCOMPARE(subscriptions.size(), 1);
        // A new link's services are resolved 0.2 s after its Connect (0.1 s to the link, 0.1 s
        // more): the tool subscribed only once BlueZ had them, not on the word of the old link.
        if (connected_before)
            QVERIFY2(subscriptions[0].timestamp - connects[0].timestamp >= 0.19,
                     qPrintable(QString::number(subscriptions[0].timestamp - connects[0].timestamp)));
        QCOMPARE(calls_named(log, QStringLiteral("Disconnect"), device).size(), 1);
        QCOMPARE(sim->calls(QStringLiteral("/"), QStringLiteral("GetManagedObjects")).size(), 0);
        QTRY_VERIFY(!sim->device_connected(unit_a));
    }

    void shouldWriteWithoutResponseWhenThatIsAllTheCharacteristicOffers()
    {
        sim->add_known_device(unit_a, QStringLiteral("write_without_response_only"));
        AppWindow window;
        deliver_from(window, widgets_of(*window.app).btn_row2, unit_a, {QStringLiteral("MODE&2")});
        QCOMPARE(delivery_lines(window).last(), done);
        const QList<SimCall> writes = calls_named(sim->call_log(), QStringLiteral("WriteValue"));
        QCOMPARE(writes.size(), 1);
        QCOMPARE(writes[0].args[0].toByteArray(), QByteArray("MODE&2"));
        QCOMPARE(writes[0].args[1].toMap().value(QStringLiteral("type")).toString(), QStringLiteral("command"));
    }

    void shouldReadEachReadChannelAfterEveryWrite()
    {
        // The reply channel is readable only: no subscription, so neither the listening line nor
        // the no-channel line; it is read once 0.8 s after each of the three writes; no final wait.
        sim->add_known_device(unit_a, QStringLiteral("read_reply"));
        AppWindow window;
        deliver_from(window, widgets_of(*window.app).btn_send_all, unit_a,
                     {QStringLiteral("A&1"), QStringLiteral("B&2"), QStringLiteral("C&3")});
        const QStringList lines = delivery_lines(window);
        QVERIFY(!lines.contains(listening));
        QVERIFY(!lines.contains(no_reply_char));
        QCOMPARE(lines.filter(QStringLiteral("Sent: ")).size(), 3);
        QCOMPARE(lines.last(), done);

        const QList<SimCall> log = sim->call_log();
        const QString reply_path = sim->characteristic_path(unit_a, uuids::reply_char);
        QList<SimCall> exchange;
        for (const SimCall &call : log) {
            if (call.method == QStringLiteral("WriteValue") || call.method == QStringLiteral("ReadValue"))
                exchange.append(call);
        }
        QCOMPARE(exchange.size(), 6);
        for (int i = 0; i < 6; i += 2) {
            QCOMPARE(exchange[i].method, QStringLiteral("WriteValue"));
            QCOMPARE(exchange[i + 1].method, QStringLiteral("ReadValue"));
            QCOMPARE(exchange[i + 1].path, reply_path);
            QVERIFY2(exchange[i + 1].timestamp - exchange[i].timestamp >= 0.8 - 0.05,
                     qPrintable(QString::number(exchange[i + 1].timestamp - exchange[i].timestamp)));
        }
        QVERIFY(calls_named(log, QStringLiteral("StartNotify")).isEmpty());
    }

    void shouldRenderEmptyRepliesByTheirChannel_data()
    {
        // One row a case, laid out as a table.
        // clang-format off
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("empty_lines");
        // An empty notification is logged as "(empty)"; an empty read logs nothing.
        QTest::newRow("empty notification") << "audio_unit" << "notify_empty" << 1;
        QTest::newRow("empty read") << "read_reply" << "read_empty" << 0;
        // clang-format on
    }
    void shouldRenderEmptyRepliesByTheirChannel()
    {
        QFETCH(QString, profile);
        QFETCH(QString, fault);
        QFETCH(int, empty_lines);
        sim->add_known_device(unit_a, profile);
        sim->set_fault(unit_a, fault);
        AppWindow window;
        deliver_from(window, widgets_of(*window.app).btn_row1, unit_a, {QStringLiteral("X&1")});
        const QStringList lines = delivery_lines(window);
        QCOMPARE(lines.filter(QStringLiteral("Reply: ")).size(), empty_lines);
        QCOMPARE(lines.filter(QStringLiteral("Reply: %1: (empty)").arg(uuids::reply_char)).size(), empty_lines);
        QCOMPARE(lines.last(), done);
    }

    void shouldLogEachReplyOnceOnANotifyAndReadChannel()
    {
        // BlueZ announces the value it read as a change of the characteristic; that echo is no
        // second reply.
        sim->add_known_device(unit_a, QStringLiteral("notify_and_read"));
        AppWindow window;
        deliver_from(window, widgets_of(*window.app).btn_row1, unit_a, {QStringLiteral("BTNAME&Hall")});
        const QStringList lines = delivery_lines(window);
        QCOMPARE(lines.filter(QStringLiteral("Characteristic: ")),
                 QStringList{QStringLiteral("Characteristic: %1 (notify/read)").arg(uuids::reply_char)});
        QCOMPARE(lines.filter(QStringLiteral("BTNAME OK")).size(), 2); // the notification, then the read
        QCOMPARE(calls_named(sim->call_log(), QStringLiteral("ReadValue")).size(), 1);
    }

    void shouldMaskThePinInTheLogOnly()
    {
        sim->add_known_device(unit_a);
        AppWindow window;
        deliver_from(window, widgets_of(*window.app).btn_apply_bt, unit_a,
                     {QStringLiteral("BTPIN0&"), QStringLiteral("BTPIN&2957"), QStringLiteral("BTRESAT&")});
        const QStringList sent = delivery_lines(window).filter(QStringLiteral("Sent: "));
        QCOMPARE(sent,
                 (QStringList{QStringLiteral("Sent: BTPIN0&"), QStringLiteral("Sent: BTPIN&****"),
                              QStringLiteral("Sent: BTRESAT&")}));
        QVERIFY(!widgets_of(*window.app).log_area->toPlainText().contains(QStringLiteral("2957")));
        const QList<SimCall> writes = calls_named(sim->call_log(), QStringLiteral("WriteValue"));
        QCOMPARE(writes.size(), 3);
        QCOMPARE(writes[1].args[0].toByteArray(), QByteArray("BTPIN&2957"));
        QCOMPARE(widgets_of(*window.app).btn_apply_bt->text(), QStringLiteral("Send Name, Pairing and Restart"));
    }

    void shouldGoOnWhenEverySubscriptionFails()
    {
        // StartNotify fails and nothing is readable: the failure and the no-channel line are
        // logged, the command is still written, and there is no final 2 s of listening.
        sim->add_known_device(unit_a);
        sim->set_fault(unit_a, QStringLiteral("start_notify"), QStringLiteral("org.bluez.Error.NotSupported"),
                       QStringLiteral("Operation is not supported"));
        AppWindow window;
        deliver_from(window, widgets_of(*window.app).btn_row1, unit_a, {QStringLiteral("X&1")});
        const QStringList lines = delivery_lines(window);
        QVERIFY2(lines.size() == 7, qPrintable(lines.join(u'\n')));
        QVERIFY(lines[3].startsWith(QStringLiteral("Reply listener failed on %1: ").arg(uuids::reply_char)));
        QCOMPARE(lines[4], no_reply_char);
        QCOMPARE(lines[5], QStringLiteral("Sent: X&1"));
        QCOMPARE(lines[6], done);
        const QList<SimCall> log = sim->call_log();
        QCOMPARE(calls_named(log, QStringLiteral("WriteValue")).size(), 1);
        QVERIFY(calls_named(log, QStringLiteral("StopNotify")).isEmpty());
        const double written = calls_named(log, QStringLiteral("WriteValue"))[0].timestamp;
        const double released = calls_named(log, QStringLiteral("Disconnect"))[0].timestamp;
        QVERIFY2(released - written < 2.0, "no final listening without a subscription");
    }

    void shouldRunTwoDeliveriesAndAScanAtOnce()
    {
        // Two units, one delivery each from different buttons, and a scan in the middle: each ends
        // with its own lines and its own button restored.
        sim->add_known_device(unit_a);
        sim->add_known_device(unit_b);
        AppWindow window;
        App *app = window.app.get();
        BusyWatch row(widgets_of(*app).btn_row1);
        BusyWatch all(widgets_of(*app).btn_send_all);
        press_to_send(window, widgets_of(*app).btn_row1, unit_a, {QStringLiteral("A&1")});
        press_to_send(window, widgets_of(*app).btn_send_all, unit_b, {QStringLiteral("B&1"), QStringLiteral("B&2")});
        widgets_of(*app).btn_refresh->click();
        QTRY_VERIFY_WITH_TIMEOUT(row.enabled == 1 && all.enabled == 1, 40000);
        QTRY_COMPARE_WITH_TIMEOUT(scan_endings(window.lines()), 1, 20000);
        QCOMPARE(row.disabled, 1);
        QCOMPARE(all.disabled, 1);
        const QStringList lines = window.lines();
        QCOMPARE(lines.filter(done).size(), 2);
        QCOMPARE(lines.filter(QStringLiteral("Sent: ")).size(), 3);
        QVERIFY(lines.filter(QStringLiteral("Operation failed")).isEmpty());
        QCOMPARE(widgets_of(*app).btn_row1->text(), QStringLiteral("Send"));
        QCOMPARE(widgets_of(*app).btn_send_all->text(), QStringLiteral("Connect and Send All 3"));
        // The scan overlapped the deliveries rather than waiting for them.
        QVERIFY(lines.indexOf(QStringLiteral("Scanning nearby devices...")) < lines.indexOf(done));
    }

    void shouldShareOneUnitBetweenTwoDeliveries()
    {
        // BlueZ holds one link and one subscription for the whole program: both deliveries ride
        // them, each notification is logged once, and the last delivery alone ends them.
        sim->add_known_device(unit_a);
        AppWindow window;
        App *app = window.app.get();
        BusyWatch first(widgets_of(*app).btn_row1);
        BusyWatch second(widgets_of(*app).btn_row2);
        press_to_send(window, widgets_of(*app).btn_row1, unit_a, {QStringLiteral("BTNAME&One")});
        press_to_send(window, widgets_of(*app).btn_row2, unit_a, {QStringLiteral("SETMAXVOL&20")});
        QTRY_VERIFY_WITH_TIMEOUT(first.enabled == 1 && second.enabled == 1, 40000);

        const QStringList lines = delivery_lines(window);
        QVERIFY2(lines.filter(done).size() == 2 && lines.filter(QStringLiteral("failed")).isEmpty(),
                 qPrintable(lines.join(u'\n')));
        // Each reply once, whichever delivery's link heard it, and never above the command that caused it.
        QStringList replies = lines.filter(QStringLiteral("Reply: "));
        replies.sort();
        QCOMPARE(replies,
                 (QStringList{QStringLiteral("Reply: %1: BTNAME OK").arg(uuids::reply_char),
                              QStringLiteral("Reply: %1: SETMAXVOL OK").arg(uuids::reply_char)}));
        for (const QString &command : {QStringLiteral("BTNAME"), QStringLiteral("SETMAXVOL")}) {
            const qsizetype sent = lines.indexOf(QRegularExpression(QStringLiteral("Sent: %1&.*").arg(command)));
            const qsizetype reply = lines.indexOf(QStringLiteral("Reply: %1: %2 OK").arg(uuids::reply_char, command));
            QVERIFY2(sent >= 0 && sent < reply, qPrintable(lines.join(u'\n')));
        }
        const QList<SimCall> log = sim->call_log();
        const QString device = Simulator::device_path(unit_a);
        const QList<SimCall> writes = calls_named(log, QStringLiteral("WriteValue"), device);
        const QList<SimCall> stops = calls_named(log, QStringLiteral("StopNotify"), device);
        const QList<SimCall> disconnects = calls_named(log, QStringLiteral("Disconnect"), device);
        QCOMPARE(writes.size(), 2);
        QCOMPARE(stops.size(), 1);
        QCOMPARE(disconnects.size(), 1);
        QVERIFY(stops[0].timestamp > writes[1].timestamp + 2.0);
        QVERIFY(disconnects[0].timestamp > stops[0].timestamp);
    }

    void shouldWaitForTheLinkAnEarlierDeliveryIsReleasing()
    {
        // bluetoothd keeps a link for 2 s after Disconnect and refuses subscriptions on it meanwhile:
        // a delivery pressed right then waits for the link to go down and makes its own.
        sim->add_known_device(unit_a);
        sim->set_fault(unit_a, QStringLiteral("disconnect_delay"), {}, QStringLiteral("2"));
        AppWindow window;
        App *app = window.app.get();
        BusyWatch first_button(widgets_of(*app).btn_row1);
        BusyWatch second_button(widgets_of(*app).btn_row2);
        press_to_send(window, widgets_of(*app).btn_row1, unit_a, {QStringLiteral("BTNAME&One")});
        QTRY_VERIFY_WITH_TIMEOUT(!calls_named(sim->call_log(), QStringLiteral("Disconnect")).isEmpty(), 20000);
        // The first delivery's last line is logged before its Disconnect; it reaches the window after.
        QTRY_VERIFY_WITH_TIMEOUT(window.lines().contains(done), 5000);
        const qsizetype from = window.lines().size();
        press_to_send(window, widgets_of(*app).btn_row2, unit_a, {QStringLiteral("SETMAXVOL&20")});
        QTRY_VERIFY_WITH_TIMEOUT(first_button.enabled == 1 && second_button.enabled == 1, 40000);

        const QStringList second = window.lines().mid(from);
        QCOMPARE(second,
                 (QStringList{connecting(unit_a), connected,
                              QStringLiteral("Characteristic: %1 (notify)").arg(uuids::reply_char), listening,
                              QStringLiteral("Sent: SETMAXVOL&20"),
                              QStringLiteral("Reply: %1: SETMAXVOL OK").arg(uuids::reply_char), done}));
        const QList<SimCall> log = sim->call_log();
        const QList<SimCall> connects = calls_named(log, QStringLiteral("Connect"), Simulator::device_path(unit_a));
        QCOMPARE(connects.size(), 2);
        QVERIFY(connects[1].timestamp >= calls_named(log, QStringLiteral("Disconnect"))[0].timestamp + 2.0 - 0.05);
        QCOMPARE(calls_named(log, QStringLiteral("StartNotify")).size(), 2);
    }

    void shouldDeliverRightAfterALinkWhoseConnectionWasNeverAnnounced()
    {
        // bluetoothd may make a quick reconnection without announcing Connected true, and announce the
        // end of a link a moment after its answer to Disconnect: the object's Connected false is then
        // left from the link before, and a delivery that took it for this link's end would meet the
        // late announcement on its own new link.
        sim->add_known_device(unit_a);
        sim->set_fault(unit_a, QStringLiteral("reconnect_unannounced"));
        sim->set_fault(unit_a, QStringLiteral("disconnected_late"), {}, QStringLiteral("0.15"));
        AppWindow window;
        QPushButton *button = widgets_of(*window.app).btn_row1;
        const QStringList names{QStringLiteral("BTNAME&One"), QStringLiteral("BTNAME&Two"),
                                QStringLiteral("BTNAME&Three")};
        for (const QString &name : names) {
            const qsizetype from = window.lines().size();
            deliver_from(window, button, unit_a, {name});
            const QStringList round = window.lines().mid(from);
            QVERIFY2(round.contains(QStringLiteral("Sent: %1").arg(name)) && round.endsWith(done)
                         && round.filter(QStringLiteral("failed")).isEmpty(),
                     qPrintable(round.join(u'\n')));
        }
        // Each link's end was announced (0.1 s to the answer, 0.15 s more) before the next Connect.
        const QList<SimCall> connects =
            calls_named(sim->call_log(), QStringLiteral("Connect"), Simulator::device_path(unit_a));
        const QList<SimCall> disconnects =
            calls_named(sim->call_log(), QStringLiteral("Disconnect"), Simulator::device_path(unit_a));
        QCOMPARE(connects.size(), 3);
        QCOMPARE(disconnects.size(), 3);
        for (int i = 1; i < 3; ++i)
            QVERIFY(connects[i].timestamp >= disconnects[i - 1].timestamp + 0.24);
    }

    void shouldConnectAgainWhenBlueZRefusesForAPassingReason_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("aborted on the radio") << QStringLiteral("connect_aborts");
        QTest::newRow("an earlier attempt holds the device") << QStringLiteral("connect_busy");
    }

    void shouldConnectAgainWhenBlueZRefusesForAPassingReason()
    {
        // Peers try again when BlueZ reports "le-connection-abort-by-local" or InProgress; so does
        // the tool, within its 10 s limit.
        QFETCH(QString, step);
        sim->add_known_device(unit_a);
        sim->set_fault(unit_a, step, {}, QStringLiteral("2"));
        AppWindow window;
        deliver_from(window, widgets_of(*window.app).btn_row1, unit_a, {QStringLiteral("BTNAME&Hall")});
        QCOMPARE(delivery_lines(window),
                 (QStringList{connecting(unit_a), connected,
                              QStringLiteral("Characteristic: %1 (notify)").arg(uuids::reply_char), listening,
                              QStringLiteral("Sent: BTNAME&Hall"),
                              QStringLiteral("Reply: %1: BTNAME OK").arg(uuids::reply_char), done}));
        // Qt's attempt and one more are refused, the third is made; Qt then joins the link, with one more
        // Connect of its own unless BlueZ had resolved the services by then.
        const qsizetype connects =
            calls_named(sim->call_log(), QStringLiteral("Connect"), Simulator::device_path(unit_a)).size();
        QVERIFY2(connects == 3 || connects == 4, qPrintable(QString::number(connects)));
    }

    void shouldFindUnitsBlueZForgotWhileAScanRuns()
    {
        // Two advertising units that BlueZ does not hold, a delivery to each and a scan, all at once:
        // the deliveries look for their units in the one discovery the scan also uses, and none
        // ends another's.
        sim->add_device(unit_a, QStringLiteral("Unit A"), -50);
        sim->add_device(unit_b, QStringLiteral("Unit B"), -55);
        AppWindow window;
        App *app = window.app.get();
        BusyWatch row(widgets_of(*app).btn_row1);
        BusyWatch all(widgets_of(*app).btn_send_all);
        widgets_of(*app).btn_refresh->click();
        press_to_send(window, widgets_of(*app).btn_row1, unit_a, {QStringLiteral("A&1")});
        press_to_send(window, widgets_of(*app).btn_send_all, unit_b, {QStringLiteral("B&1")});
        QTRY_VERIFY_WITH_TIMEOUT(row.enabled == 1 && all.enabled == 1, 40000);
        QTRY_COMPARE_WITH_TIMEOUT(scan_endings(window.lines()), 1, 20000);
        QCOMPARE(row.disabled, 1);
        QCOMPARE(all.disabled, 1);
        const QStringList lines = window.lines();
        QVERIFY2(lines.filter(QStringLiteral("Operation failed")).isEmpty(), qPrintable(lines.join(u'\n')));
        QCOMPARE(lines.filter(done).size(), 2);
        QVERIFY(lines.contains(QStringLiteral("Scan complete, found 2 matching devices.")));
        const QList<SimCall> log = sim->call_log();
        QCOMPARE(calls_named(log, QStringLiteral("WriteValue"), Simulator::device_path(unit_a)).size(), 1);
        QCOMPARE(calls_named(log, QStringLiteral("WriteValue"), Simulator::device_path(unit_b)).size(), 1);
    }

    void shouldWordItsOwnFailuresInTheCurrentLanguage()
    {
        // A unit that is nowhere to be heard, with the window in Chinese: the program's own text is
        // Chinese; BlueZ's own free text (its refusal of a write without response longer than the
        // link carries) stays as BlueZ gives it.
        AppWindow window;
        widgets_of(*window.app).lang_menu->setCurrentIndex(1);
        deliver_from(window, widgets_of(*window.app).btn_row1, unit_a, {QStringLiteral("A&1")});
        QCOMPARE(window.lines().last(),
                 QStringLiteral("操作失败: 附近未找到设备 %1，可能已关机或不在范围内。").arg(unit_a));
        sim->add_known_device(unit_b, QStringLiteral("write_without_response_only"));
        deliver_from(window, widgets_of(*window.app).btn_row1, unit_b, {QStringLiteral("BTNAME&") + QString(23, u'n')});
        QCOMPARE(window.lines().last(), QStringLiteral("操作失败: Failed to initiate write"));
    }

    void shouldConnectThroughTheAdapterPluggedInSinceTheLastDelivery()
    {
        // The local adapter is remembered between deliveries; once it is unplugged and another
        // one plugged in, the next delivery goes through the new one.
        sim->add_known_device(unit_a, QStringLiteral("read_reply"));
        AppWindow window;
        deliver_from(window, widgets_of(*window.app).btn_row1, unit_a, {QStringLiteral("A&1")});
        QCOMPARE(window.lines().filter(done).size(), 1);

        sim->control(QStringLiteral("RemoveAdapter"), {QStringLiteral("hci0")});
        sim->add_adapter(QStringLiteral("hci1"));
        sim->control(QStringLiteral("AddLeDevice"),
                     {QStringLiteral("hci1"), unit_a, QStringLiteral("Unit 0A"), QVariant::fromValue(qint16(-50)),
                      QStringLiteral("read_reply")});
        sim->control(QStringLiteral("MakeDeviceKnown"), {unit_a});
        deliver_from(window, widgets_of(*window.app).btn_row1, unit_a, {QStringLiteral("A&2")});
        const QStringList lines = window.lines();
        QCOMPARE(lines.filter(done).size(), 2);
        QVERIFY2(lines.filter(QStringLiteral("Operation failed")).isEmpty(), qPrintable(lines.join(u'\n')));
        const QList<SimCall> writes = calls_named(sim->call_log(), QStringLiteral("WriteValue"),
                                                  Simulator::device_path(unit_a, QStringLiteral("hci1")));
        QCOMPARE(writes.size(), 1);
        QCOMPARE(writes[0].args[0].toByteArray(), QByteArray("A&2"));
    }

    void shouldRingTheBellOnStandardOutput()
    {
        sim->add_known_device(unit_a, QStringLiteral("read_reply"));
        AppWindow window;
        int pipe_fds[2];
        QCOMPARE(::pipe(pipe_fds), 0);
        ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
        std::fflush(stdout);
        const int saved = ::dup(STDOUT_FILENO);
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        deliver_from(window, widgets_of(*window.app).btn_row1, unit_a, {QStringLiteral("X&1")});
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        ::close(pipe_fds[1]);
        char buffer[256] = {};
        const auto got = ::read(pipe_fds[0], buffer, sizeof buffer);
        ::close(pipe_fds[0]);
        // The test runner writes to standard output too; the program adds one bell and a line end.
        const QByteArray out(buffer, int(std::max<ssize_t>(got, 0)));
        QCOMPARE(out.count('\a'), 1);
        QVERIFY(out.endsWith("\a\n"));
    }

    void shouldGoOnWhenStandardOutputIsGone()
    {
        // A pipe whose reader has gone: the bell is skipped and the next delivery still works.
        sim->add_known_device(unit_a, QStringLiteral("read_reply"));
        AppWindow window;
        int pipe_fds[2];
        QCOMPARE(::pipe(pipe_fds), 0);
        ::close(pipe_fds[0]);
        std::fflush(stdout);
        const int saved = ::dup(STDOUT_FILENO);
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::close(pipe_fds[1]);
        deliver_from(window, widgets_of(*window.app).btn_row1, unit_a, {QStringLiteral("X&1")});
        deliver_from(window, widgets_of(*window.app).btn_row1, unit_a, {QStringLiteral("X&2")});
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        QCOMPARE(window.lines().filter(done).size(), 2);
    }
};

QTEST_MAIN(DeliveryTest)
#include "tst_delivery.moc"
