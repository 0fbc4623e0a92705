// SPDX-License-Identifier: MIT
// Every way a delivery or a scan can go wrong, one table each, against the simulated BlueZ: the log
// lines exactly, the calls that reached BlueZ, the starting button back in its idle state, the window
// answering while it waited, and a healthy delivery working right after.
#include "app/app.h"
#include "sim_fixture.h"
#include "tests/test_uuids.h"
#include "tests/window_widgets.h"
#include "window_fixture.h"

#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <unistd.h>

namespace {

const QString unit_a = QStringLiteral("C0:FF:EE:00:00:0A");
const QString unit_b = QStringLiteral("C0:FF:EE:00:00:0B");

const QString connecting_a = QStringLiteral("Connecting to: %1...").arg(unit_a);
const QString connected = QStringLiteral("Connected, preparing to send commands...");
const QString notify_char = QStringLiteral("Characteristic: %1 (notify)").arg(uuids::reply_char);
const QString notify_read_char = QStringLiteral("Characteristic: %1 (notify/read)").arg(uuids::reply_char);
const QString read_char = QStringLiteral("Characteristic: %1 (read)").arg(uuids::reply_char);
const QString listening = QStringLiteral("Listening for device replies...");
const QString done = QStringLiteral("Command(s) completed, disconnecting.");
const QString failed = QStringLiteral("Operation failed: …");
const QString paired_for_sound =
    QStringLiteral("Operation failed: This unit is paired with this computer as an audio device, …");
const QString listener_failed = QStringLiteral("Reply listener failed on %1: …").arg(uuids::reply_char);
const QString scanning = QStringLiteral("Scanning nearby devices...");

QString sent(const QString &command)
{
    return QStringLiteral("Sent: ") + command;
}
QString reply(const QString &text)
{
    return QStringLiteral("Reply: %1: %2").arg(uuids::reply_char, text);
}

// The five action buttons with their idle labels in English.
QPushButton *action_button(const App &app, int index)
{
    const QList<QPushButton *> buttons{widgets_of(app).btn_row1, widgets_of(app).btn_row2, widgets_of(app).btn_row3,
                                       widgets_of(app).btn_send_all, widgets_of(app).btn_apply_bt};
    return buttons.value(index);
}
QString idle_label(int index)
{
    const QStringList labels{QStringLiteral("Send"), QStringLiteral("Send"), QStringLiteral("Send"),
                             QStringLiteral("Connect and Send All 3"),
                             QStringLiteral("Send Name, Pairing and Restart")};
    return labels.value(index);
}

// The D-Bus method that a fault knob breaks; "" for knobs that break no single call.
QString method_of_step(const QString &step)
{
    static const QHash<QString, QString> methods{
        {QStringLiteral("connect"), QStringLiteral("Connect")},
        {QStringLiteral("connect_hang"), QStringLiteral("Connect")},
        {QStringLiteral("start_notify"), QStringLiteral("StartNotify")},
        {QStringLiteral("stop_notify"), QStringLiteral("StopNotify")},
        {QStringLiteral("read"), QStringLiteral("ReadValue")},
        {QStringLiteral("write"), QStringLiteral("WriteValue")},
        {QStringLiteral("long_write"), QStringLiteral("WriteValue")},
        {QStringLiteral("disconnect"), QStringLiteral("Disconnect")},
    };
    return methods.value(step);
}

QStringList rows_of(const QTreeWidget *list)
{
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        rows.append(list->topLevelItem(i)->text(0));
    return rows;
}

// Puts the scene back together after a row broke it: bluetoothd running with a powered hci0, and a
// healthy unit B known to BlueZ.
void heal(Simulator &sim)
{
    if (!sim.bluez_running())
        QVERIFY(sim.launcher_command(QStringLiteral("start-sim")));
    sim.reset();
    sim.add_adapter();
    sim.add_known_device(unit_b);
}

// Runs one delivery to the healthy unit B and expects it to get through.
void expect_healthy_delivery(AppWindow &window, Simulator &sim, QPushButton *button)
{
    heal(sim);
    if (QTest::currentTestFailed())
        return;
    const qsizetype before = window.lines().size();
    // The update form sends what its fields make: here with the name, volume and PIN boxes empty.
    const bool update = button == widgets_of(*window.app).btn_apply_bt;
    const QStringList commands = update ? QStringList{QStringLiteral("BTPIN1&"), QStringLiteral("BTRESAT&")}
                                        : QStringList{QStringLiteral("Y&2")};
    deliver_from(window, button, unit_b, commands);
    if (QTest::currentTestFailed())
        return;
    const QStringList lines = window.lines().mid(before);
    QVERIFY2(lines.size() >= 2 && lines.constLast() == done
                 && lines.filter(QStringLiteral("Operation failed")).isEmpty(),
             qPrintable(lines.join(u'\n')));
}

} // namespace

class FaultTest : public SimulatorTest
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        if (!sim->bluez_running())
            QVERIFY(sim->launcher_command(QStringLiteral("start-sim")));
        SimulatorTest::init();
    }

    void shouldEndEveryDeliveryFaultCleanly_data()
    {
        // One row a case, laid out as a table.
        // clang-format off
        QTest::addColumn<QString>("profile");
        // "", "no adapter", "adapter off", "forgotten" (advertising, not held by BlueZ), "absent" (not
        // there at all), "dies at call X", "dies at line X"
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QString>("step");    // fault knob of unit A, "" for none
        QTest::addColumn<QString>("message"); // the knob's message (error text or number)
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<int>("button");
        QTest::addColumn<QStringList>("expected"); // every line of the delivery
        QTest::addColumn<int>("writes");           // WriteValue calls that reached BlueZ; -1: any
        QTest::addColumn<int>("disconnects");      // Disconnect calls; -1: any (the device left by itself)
        QTest::addColumn<bool>("left_connected");  // BlueZ still holds the link afterwards
        QTest::addColumn<int>("min_seconds");
        const QStringList one{QStringLiteral("X&1")};
        const QStringList two{QStringLiteral("A&1"), QStringLiteral("B&2")};
        const QStringList three{QStringLiteral("A&1"), QStringLiteral("B&2"), QStringLiteral("C&3")};
        // What the update form sends with its name, volume and PIN boxes empty.
        const QStringList update{QStringLiteral("BTPIN1&"), QStringLiteral("BTRESAT&")};

        // No adapter at all: BlueZ holds none; nothing reaches it, one failure line.
        QTest::newRow("no adapter") << "audio_unit" << "no adapter" << "" << "" << one << 0
                                    << QStringList{connecting_a, failed} << 0 << 0 << false << 0;
        // The adapter is switched off (BlueZ forgets the unit): one failure line, no Connect.
        QTest::newRow("adapter off") << "audio_unit" << "adapter off" << "" << "" << one << 1
                                     << QStringList{connecting_a, failed} << 0 << 0 << false << 0;
        // BlueZ refuses Connect: nothing after the connecting line but the failure, in BlueZ's words.
        QTest::newRow("connect refused") << "audio_unit" << "" << "connect" << "Page Timeout" << one << 2
                                         << QStringList{connecting_a, QStringLiteral("Operation failed: Page Timeout")}
                                         << 0 << 0 << false << 0;
        // Connect never answers: after 10 s the attempt is cancelled (Disconnect reaches BlueZ).
        QTest::newRow("connect hangs") << "audio_unit" << "" << "connect_hang" << "" << one << 3
                                       << QStringList{connecting_a, failed} << 0 << 1 << false << 10;
        // Connected, but the services never resolve: after 10 s the link is released.
        QTest::newRow("services never resolved") << "audio_unit" << "" << "services_never_resolved" << "" << update << 4
                                                 << QStringList{connecting_a, failed} << 0 << 1 << false << 10;
        // bluetoothd announces ServicesResolved before the services themselves: the link waits for
        // them, and the delivery goes through as usual.
        QTest::newRow("services announced after ServicesResolved")
            << "audio_unit" << "" << "services_late" << "0.3" << one << 2
            << QStringList{connecting_a, connected, notify_char, listening, sent(QStringLiteral("X&1")),
                           reply(QStringLiteral("ERR")), done}
            << 1 << 1 << false << 0;
        // The link drops right after the subscription: the first write fails, nothing is sent.
        QTest::newRow("link drops before the writes")
            << "audio_unit" << "" << "drop_after_start_notify" << "0" << two << 3
            << QStringList{connecting_a, connected, notify_char, listening, failed} << -1 << -1 << false << 0;
        // The link drops after the first of three writes (before the unit answers).
        QTest::newRow("link drops during the writes")
            << "audio_unit" << "" << "drop_after_writes" << "1" << three << 3
            << QStringList{connecting_a, connected, notify_char, listening, sent(QStringLiteral("A&1")), failed}
            << 1 << -1 << false << 0;
        // The unit restarts after BTRESAT& and drops the link in the pause after it: every command got
        // through, so the delivery is complete; there is nothing left to release.
        QTest::newRow("link drops in the pause after the last write")
            << "audio_unit" << "" << "restart_drops" << "0.5" << QStringList{QStringLiteral("BTRESAT&")} << 2
            << QStringList{connecting_a, connected, notify_char, listening, sent(QStringLiteral("BTRESAT&")),
                           reply(QStringLiteral("BTRESAT OK")), done}
            << 1 << -1 << false << 0;
        // The same drop during the final 2 s of listening.
        QTest::newRow("link drops while listening at the end")
            << "audio_unit" << "" << "restart_drops" << "1.5" << QStringList{QStringLiteral("BTRESAT&")} << 1
            << QStringList{connecting_a, connected, notify_char, listening, sent(QStringLiteral("BTRESAT&")),
                           reply(QStringLiteral("BTRESAT OK")), done}
            << 1 << -1 << false << 0;
        // StartNotify fails on a notify+read channel: logged, and the channel is still read.
        QTest::newRow("StartNotify fails")
            << "notify_and_read" << "" << "start_notify" << "Operation is not supported" << one << 0
            << QStringList{connecting_a, connected, notify_read_char, listener_failed, sent(QStringLiteral("X&1")),
                           reply(QStringLiteral("ERR")), done}
            << 1 << 1 << false << 0;
        // ReadValue fails after each write: each failure is logged and the delivery goes on.
        QTest::newRow("ReadValue fails")
            << "read_reply" << "" << "read" << "Read failed" << two << 3
            << QStringList{connecting_a, connected, read_char, sent(QStringLiteral("A&1")), listener_failed,
                           sent(QStringLiteral("B&2")), listener_failed, done}
            << 2 << 1 << false << 0;
        // WriteValue fails with an org.bluez error: the delivery ends there.
        QTest::newRow("WriteValue fails") << "audio_unit" << "" << "write" << "Not permitted" << one << 2
                                          << QStringList{connecting_a, connected, notify_char, listening, failed}
                                          << 1 << 1 << false << 0;
        // A write without response longer than the link carries (20 bytes at MTU 23): BlueZ refuses
        // it, and the delivery ends at that command; the next one is never written.
        const QStringList long_first{QStringLiteral("BTNAME&") + QString(23, u'n'), QStringLiteral("B&2")};
        QTest::newRow("write without response too long")
            << "write_without_response_only" << "" << "" << "" << long_first << 3
            << QStringList{connecting_a, connected, notify_char, listening, failed} << 1 << 1 << false << 0;
        // A unit that refuses the long write that BlueZ makes of a longer write with response.
        QTest::newRow("long write refused")
            << "audio_unit" << "" << "long_write" << "Operation failed with ATT error: 0x06" << long_first << 3
            << QStringList{connecting_a, connected, notify_char, listening, failed} << 1 << 1 << false << 0;
        // BlueZ no longer holds the unit, which still advertises: it is looked for and the delivery
        // goes through as usual.
        QTest::newRow("unit forgotten by BlueZ")
            << "audio_unit" << "forgotten" << "" << "" << one << 1
            << QStringList{connecting_a, connected, notify_char, listening, sent(QStringLiteral("X&1")),
                           reply(QStringLiteral("ERR")), done}
            << 1 << 1 << false << 0;
        // Nothing answers to the address (switched off, out of range): after the 10 s limit, one line
        // saying so.
        QTest::newRow("unit not heard")
            << "audio_unit" << "absent" << "" << "" << one << 2
            << QStringList{connecting_a,
                           QStringLiteral("Operation failed: Device %1 was not found nearby; it may be switched off or "
                                          "out of range.").arg(unit_a)}
            << 0 << 0 << false << 10;
        // StopNotify fails: ignored without a line; the delivery is complete.
        QTest::newRow("StopNotify fails")
            << "audio_unit" << "" << "stop_notify" << "Not connected" << one << 1
            << QStringList{connecting_a, connected, notify_char, listening, sent(QStringLiteral("X&1")),
                           reply(QStringLiteral("ERR")), done}
            << 1 << 1 << false << 0;
        // Disconnect fails (BlueZ keeps the link): the delivery got through, so done and then the failure.
        QTest::newRow("Disconnect fails")
            << "audio_unit" << "" << "disconnect" << "Busy" << one << 2
            << QStringList{connecting_a, connected, notify_char, listening, sent(QStringLiteral("X&1")),
                           reply(QStringLiteral("ERR")), done, failed}
            << 1 << 1 << true << 0;
        // No command characteristic: channels chosen and subscribed, then the first write fails.
        QTest::newRow("no command characteristic") << "no_command_char" << "" << "" << "" << one << 2
                                                    << QStringList{connecting_a, connected, notify_char, listening, failed}
                                                    << 0 << 1 << false << 0;
        // The unit is paired for sound over classic Bluetooth: BlueZ brings that link up, with no GATT
        // service, then refuses Connect. One line says so, in place of a wait for services that never come.
        QTest::newRow("unit paired for sound") << "audio_unit" << "" << "paired_over_classic" << "" << one << 2
                                               << QStringList{connecting_a, paired_for_sound} << 0 << -1 << false << 0;
        // The same with its sound profile connected there: Connect succeeds over the classic link,
        // the GATT services BlueZ kept from an earlier LE link cannot be reached; the tool says so
        // and takes the link down.
        QTest::newRow("unit paired for sound, sound connected")
            << "audio_unit" << "" << "sound_over_classic" << "" << one << 2 << QStringList{connecting_a, paired_for_sound}
            << 0 << 1 << false << 0;
        // bluetoothd dies while Connect is pending: one failure line.
        QTest::newRow("bluetoothd dies while connecting")
            << "audio_unit" << "dies at call Connect" << "connect_hang" << "" << one << 3
            << QStringList{connecting_a, failed} << -1 << -1 << false << 0;
        // bluetoothd dies in the pause after the first of three writes: the next write fails.
        QTest::newRow("bluetoothd dies during the writes")
            << "audio_unit" << "dies at line Sent: A&1" << "no_reply" << "" << three << 3
            << QStringList{connecting_a, connected, notify_char, listening, sent(QStringLiteral("A&1")), failed}
            << -1 << -1 << false << 0;
        // bluetoothd dies after the last write: ending the subscription fails silently, every command got
        // through, and the release fails.
        QTest::newRow("bluetoothd dies after the writes")
            << "audio_unit" << "dies at line Sent: X&1" << "no_reply" << "" << one << 0
            << QStringList{connecting_a, connected, notify_char, listening, sent(QStringLiteral("X&1")), done, failed}
            << -1 << -1 << false << 0;
        // clang-format on
    }
    void shouldEndEveryDeliveryFaultCleanly()
    {
        QFETCH(QString, profile);
        QFETCH(QString, scene);
        QFETCH(QString, step);
        QFETCH(QString, message);
        QFETCH(QStringList, commands);
        QFETCH(int, button);
        QFETCH(QStringList, expected);
        QFETCH(int, writes);
        QFETCH(int, disconnects);
        QFETCH(bool, left_connected);
        QFETCH(int, min_seconds);

        if (scene == QStringLiteral("no adapter"))
            sim->reset();
        else if (scene == QStringLiteral("forgotten"))
            sim->add_device(unit_a, QStringLiteral("Unit A"), -50, profile);
        else if (scene != QStringLiteral("absent"))
            sim->add_known_device(unit_a, profile);
        if (scene == QStringLiteral("adapter off"))
            sim->control(QStringLiteral("SetAdapterPowered"), {QStringLiteral("hci0"), false});
        if (!step.isEmpty())
            sim->set_fault(unit_a, step, QStringLiteral("org.bluez.Error.Failed"), message);

        AppWindow window;
        QPushButton *start_button = action_button(*window.app, button);
        BusyWatch watch(start_button);
        QElapsedTimer timer;
        timer.start();
        press_to_send(window, start_button, unit_a, commands);

        const bool dies = scene.startsWith(QStringLiteral("dies at "));
        if (scene.startsWith(QStringLiteral("dies at call "))) {
            const QString method = scene.section(u' ', 3);
            QTRY_VERIFY_WITH_TIMEOUT(!calls_named(sim->call_log(), method).isEmpty(), 20000);
            QVERIFY(sim->launcher_command(QStringLiteral("stop-sim")));
        } else if (scene.startsWith(QStringLiteral("dies at line "))) {
            const QString line = scene.section(u' ', 3);
            QTRY_VERIFY_WITH_TIMEOUT(window.lines().contains(line), 20000);
            QVERIFY(sim->launcher_command(QStringLiteral("stop-sim")));
        }
        QTRY_COMPARE_WITH_TIMEOUT(watch.enabled, 1, 40000);
        QCOMPARE(watch.disabled, 1);
        if (min_seconds > 0)
            QVERIFY2(timer.elapsed() >= min_seconds * 1000, qPrintable(QString::number(timer.elapsed())));

        const QStringList lines = window.lines().mid(1);
        const QString mismatch = lines_mismatch(lines, expected);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QCOMPARE(start_button->text(), idle_label(button));
        QVERIFY(start_button->isEnabled());
        // A button busy for a second or more saw the UI thread's timer fire meanwhile.
        if (watch.longest_busy_ms >= 1000)
            QVERIFY2(watch.ticks_while_busy > 0, qPrintable(QString::number(watch.longest_busy_ms)));

        if (!dies) {
            const QString device = Simulator::device_path(unit_a);
            if (writes >= 0)
                QCOMPARE(calls_named(sim->call_log(), QStringLiteral("WriteValue"), device).size(), writes);
            if (disconnects >= 0)
                QTRY_COMPARE(calls_named(sim->call_log(), QStringLiteral("Disconnect"), device).size(), disconnects);
            const QString method = method_of_step(step);
            if (!method.isEmpty())
                QVERIFY2(!calls_named(sim->call_log(), method, device).isEmpty(), qPrintable(method));
            if (scene.isEmpty())
                QTRY_COMPARE(sim->device_connected(unit_a), left_connected);
        }

        expect_healthy_delivery(window, *sim, start_button);
    }

    void shouldEndEveryScanFaultCleanly_data()
    {
        // One row a case, laid out as a table.
        // clang-format off
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QString>("expected"); // the closing line of the second scan
        QTest::addColumn<QStringList>("rows"); // the list after it
        // A first scan lists unit A; during the second one something breaks.
        // The adapter is unplugged mid-scan: the scan fails and the list keeps its rows.
        QTest::newRow("adapter removed") << "remove adapter" << "Scan failed: …" << QStringList{unit_a};
        // The adapter is switched off mid-scan: the scan ends as usual with what it had heard.
        QTest::newRow("adapter switched off") << "power off" << "Scan complete, found 1 matching devices."
                                              << QStringList{unit_a};
        // bluetoothd dies mid-scan: the scan ends as usual with what it had heard.
        QTest::newRow("bluetoothd dies") << "stop-sim" << "Scan complete, found 1 matching devices."
                                         << QStringList{unit_a};
        // StartDiscovery is refused: the scan fails in BlueZ's words and the list keeps its rows.
        QTest::newRow("discovery refused") << "refuse discovery" << "Scan failed: Resource Not Ready"
                                           << QStringList{unit_a};
        // clang-format on
    }
    void shouldEndEveryScanFaultCleanly()
    {
        QFETCH(QString, scene);
        QFETCH(QString, expected);
        QFETCH(QStringList, rows);
        sim->add_device(unit_a, QStringLiteral("Unit A"), -50);
        AppWindow window;
        window.scan(30000);
        QCOMPARE(rows_of(widgets_of(*window.app).device_list), QStringList{unit_a});

        if (scene == QStringLiteral("refuse discovery"))
            sim->control(QStringLiteral("SetDiscoveryFault"),
                         {QStringLiteral("hci0"), QStringLiteral("org.bluez.Error.NotReady"),
                          QStringLiteral("Resource Not Ready")});
        // Ticks of a timer on the UI thread while the scan has not ended: the window answers meanwhile.
        const qsizetype before = window.lines().size();
        QTimer pulse;
        int ticks_before_end = 0;
        QObject::connect(&pulse, &QTimer::timeout, [&] {
            if (scan_endings(window.lines().mid(before)) == 0)
                ++ticks_before_end;
        });
        pulse.start(10);
        widgets_of(*window.app).btn_refresh->click();
        QTRY_VERIFY_WITH_TIMEOUT(calls_named(sim->call_log(), QStringLiteral("StartDiscovery")).size() == 2, 20000);
        // BlueZ dropped unit A's strength when the first scan ended; it comes back once this one hears
        // it (a refused discovery hears nothing).
        if (scene != QStringLiteral("refuse discovery"))
            QTRY_VERIFY_WITH_TIMEOUT(sim->device_rssi(unit_a).has_value(), 5000);
        if (scene == QStringLiteral("remove adapter"))
            sim->control(QStringLiteral("RemoveAdapter"), {QStringLiteral("hci0")});
        else if (scene == QStringLiteral("power off"))
            sim->control(QStringLiteral("SetAdapterPowered"), {QStringLiteral("hci0"), false});
        else if (scene == QStringLiteral("stop-sim"))
            QVERIFY(sim->launcher_command(scene));
        QTRY_COMPARE_WITH_TIMEOUT(scan_endings(window.lines().mid(before)), 1, 30000);
        const QString mismatch = lines_mismatch(window.lines().mid(before), {scanning, expected});
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QCOMPARE(rows_of(widgets_of(*window.app).device_list), rows);
        QVERIFY(widgets_of(*window.app).btn_refresh->isEnabled());
        // A scan that ran its time let the window answer meanwhile (a refused one ends at once).
        if (scene != QStringLiteral("refuse discovery"))
            QVERIFY(ticks_before_end > 0);

        expect_healthy_delivery(window, *sim, widgets_of(*window.app).btn_row1);
        if (QTest::currentTestFailed())
            return;
        // And scanning works again.
        sim->add_device(QStringLiteral("C0:FF:EE:00:00:0C"), QStringLiteral("Unit C"), -55);
        window.scan(30000);
        QVERIFY2(window.lines().constLast().startsWith(QStringLiteral("Scan complete, found ")),
                 qPrintable(window.lines().constLast()));
        QVERIFY(rows_of(widgets_of(*window.app).device_list).contains(QStringLiteral("C0:FF:EE:00:00:0C")));
    }

    void shouldDeliverWithStandardOutputClosed()
    {
        // Started as `tst_faults >&-`: this test runs itself again with standard output closed, and
        // that copy makes two deliveries, which must both get through.
        if (qEnvironmentVariable("VELDRIX_FAULT_CHILD") == QStringLiteral("stdout-closed")) {
            sim->add_known_device(unit_a);
            AppWindow window;
            deliver_from(window, widgets_of(*window.app).btn_row1, unit_a, {QStringLiteral("X&1")});
            deliver_from(window, widgets_of(*window.app).btn_row1, unit_a, {QStringLiteral("X&2")});
            const QStringList lines = window.lines();
            QCOMPARE(lines.filter(QStringLiteral("Command(s) completed")).size(), 2);
            QVERIFY2(lines.filter(QStringLiteral("Operation failed")).isEmpty(), qPrintable(lines.join(u'\n')));
            return;
        }
        QTemporaryDir dir;
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        const QString report = dir.filePath(QStringLiteral("child.txt"));
        child.setArguments({QStringLiteral("shouldDeliverWithStandardOutputClosed"), QStringLiteral("-o"),
                            report + QStringLiteral(",txt")});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELDRIX_FAULT_CHILD"), QStringLiteral("stdout-closed"));
        child.setProcessEnvironment(env);
        child.setChildProcessModifier([] { ::close(STDOUT_FILENO); });
        child.start();
        QVERIFY(child.waitForFinished(120000));
        QFile file(report);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 (text + child.readAllStandardError()).constData());
        QVERIFY2(text.contains("PASS   : FaultTest::shouldDeliverWithStandardOutputClosed()"), text.constData());
    }
};

QTEST_MAIN(FaultTest)
#include "tst_faults.moc"
