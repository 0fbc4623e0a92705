// SPDX-License-Identifier: MIT
// The tool against the real stack: Debian's kernel, bluetoothd and virtual controllers in a QEMU
// guest (bed/), the unit a BlueZ GATT application on its own controller. Each case checks the log
// and what the unit received.
#include "app/app.h"
#include "bed_fixture.h"
#include "rules/command_set.h"
#include "tests/test_uuids.h"
#include "tests/window_widgets.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QDBusArgument>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

using namespace std::chrono_literals;

namespace {

const QString unit_name = QStringLiteral("VELDRIX BED UNIT");
const QString connected = QStringLiteral("Connected, preparing to send commands...");
const QString listening = QStringLiteral("Listening for device replies...");
const QString done = QStringLiteral("Command(s) completed, disconnecting.");
const QString failed = QStringLiteral("Operation failed: …");

QString connecting(const QString &address)
{
    return QStringLiteral("Connecting to: %1...").arg(address);
}

QString reply(const QString &text)
{
    return QStringLiteral("Reply: %1: %2").arg(uuids::reply_char, text);
}

// One command answered by the unit: the notification, then the read 0.8 s after the write.
QStringList sent_and_answered(const QString &command)
{
    const QString word = command.section(u'&', 0, 0);
    return {QStringLiteral("Sent: ") + masked_for_log(command), reply(word + QStringLiteral(" OK")),
            reply(word + QStringLiteral(" OK"))};
}

QStringList opening(const QString &address)
{
    return {connecting(address), connected, QStringLiteral("Characteristic: %1 (notify/read)").arg(uuids::reply_char),
            listening};
}

const QString chinese_choice = QStringLiteral("中文");

QString connecting_in(const QString &choice, const QString &address)
{
    return choice == chinese_choice ? QStringLiteral("正在连接: %1...").arg(address) : connecting(address);
}

// The whole delivery of one command that the unit answers, in the window's language.
QStringList delivered(const QString &choice, const QString &address, const QString &command)
{
    if (choice != chinese_choice)
        return opening(address) + sent_and_answered(command) << done;
    const QString answer = QStringLiteral("设备回复: %1: %2 OK").arg(uuids::reply_char, command.section(u'&', 0, 0));
    return {connecting_in(choice, address),
            QStringLiteral("连接成功，准备下发指令..."),
            QStringLiteral("特征值: %1 (notify/read)").arg(uuids::reply_char),
            QStringLiteral("正在监听设备回复..."),
            QStringLiteral("已发送: ") + masked_for_log(command),
            answer,
            answer,
            QStringLiteral("指令已执行完毕，正在断开连接。")};
}

const QString turned_off_en =
    QStringLiteral("This computer's Bluetooth is turned off; turn it on in the system settings and try again.");
const QString turned_off_zh = QStringLiteral("本机蓝牙已关闭，请在系统设置中打开蓝牙后重试。");
const QString blocked_en = QStringLiteral(
    "This computer's Bluetooth is blocked by its radio switch (airplane mode or rfkill); unblock it and try again.");
const QString blocked_zh = QStringLiteral("本机蓝牙被无线开关禁用（飞行模式或 rfkill），请解除禁用后重试。");

// Whether bluetoothd shows Adapter1.PowerState, and with it "off-blocked" for an adapter that the radio
// switch holds off: from 5.73 on (src/adapter.c's property table); before, only with its experimental
// features on.
// Which bearer bluetoothd's Connect takes for a unit bonded on both after a classic pairing. Up to
// 5.82 the one heard last: LE, from the tool's scan (src/device.c, select_conn_bearer). From 5.83 on
// a dual-mode device's PreferredBearer is "last-used" (device_update_last_used): BR/EDR, the pairing's.
// The unit answers the page, as an audio unit paired for sound does: Connect finds no classic profile
// to connect and refuses (BREDR.ProfileUnavailable), or connects the sound profile, where the
// unit's settings cannot be reached. Only where the page went unanswered would bluetoothd fall back
// to LE (device_profile_connected).
bool connects_over_le(const QVersionNumber &bluetoothd, const QStringList &bond)
{
    return bond.contains(QStringLiteral("le")) && bluetoothd < QVersionNumber(5, 83);
}

bool shows_power_state(const QVersionNumber &bluetoothd, bool experimental)
{
    return experimental || bluetoothd >= QVersionNumber(5, 73);
}

QStringList after(const QStringList &lines, qsizetype from)
{
    return lines.mid(from);
}

void choose_language(App &app, const QString &choice)
{
    widgets_of(app).lang_menu->setCurrentText(choice);
    if (widgets_of(app).lang_menu->currentText() == choice)
        app.window().on_language_change();
}

// The name that one discovery of 4 s heard the unit by, as the device list would name it (its
// advertised name, else its own); "(not heard)" when the discovery did not hear it.
QString name_heard(BlePlatform &platform, const QString &address)
{
    const QList<DiscoveredDevice> heard = QCoro::waitFor(platform.discover(4000ms));
    const auto unit =
        std::find_if(heard.begin(), heard.end(), [&](const DiscoveredDevice &d) { return d.address == address; });
    if (unit == heard.end())
        return QStringLiteral("(not heard)");
    return unit->advertised_name.isEmpty() ? unit->name : unit->advertised_name;
}

// Whether the tool's adapter is on as bluetoothd shows it: the first of the tool's controllers, which
// the tool takes while it is on.
bool tool_adapter_powered(Bed &bed)
{
    QMap<QString, bool> powered;
    bed.control(QStringLiteral("HostPowered")).arguments().value(0).value<QDBusArgument>() >> powered;
    return !powered.isEmpty() && powered.first();
}

// The device list's rows as "address|strength|name".
QStringList listed_rows(AppWindow &window)
{
    QStringList rows;
    const QTreeWidget *list = widgets_of(*window.app).device_list;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *row = list->topLevelItem(i);
        rows.append(row->text(0) + u'|' + row->text(1) + u'|' + row->text(2));
    }
    return rows;
}

// The strength one discovery of 4 s heard the device at; 0 when it did not hear it.
int strength_heard(const QString &address)
{
    std::unique_ptr<BlePlatform> platform = make_bluez_platform();
    const QList<DiscoveredDevice> heard = QCoro::waitFor(platform->discover(4000ms));
    const auto device =
        std::find_if(heard.begin(), heard.end(), [&](const DiscoveredDevice &d) { return d.address == address; });
    return device == heard.end() ? 0 : device->rssi;
}

QList<QByteArray> values(const QList<UnitWrite> &writes)
{
    QList<QByteArray> out;
    for (const UnitWrite &write : writes)
        out.append(write.value);
    return out;
}

} // namespace

class BedDeliveryTest : public BedTest
{
    Q_OBJECT

private Q_SLOTS:
    void shouldCostOneCaseAloneWhenAResetFails()
    {
        // A reset that fails fails the case it prepares, and only that one: the unit refuses every
        // reset (as a state it cannot leave by itself would) until bluetoothd restarts, and the
        // fixture says why, restarts bluetoothd and resets the unit anew, so the next case's reset
        // finds the unit as after boot and a delivery goes through.
        bed->control(QStringLiteral("BreakReset"), {QStringLiteral("a refusal on purpose")});
        const QString failed = bed->reset();
        QVERIFY2(failed.startsWith(QStringLiteral("bed control Reset failed: a refusal on purpose")),
                 qPrintable(failed));
        QVERIFY2(failed.contains(QStringLiteral("bed: brought back for the next case")), qPrintable(failed));
        const QString next = bed->reset();
        QVERIFY2(next.isEmpty(), qPrintable(next));

        const QString address = bed->unit_address();
        AppWindow window;
        window.scan(30000);
        const qsizetype from = window.lines().size();
        deliver_from(window, widgets_of(*window.app).btn_row1, address, {QStringLiteral("BTNAME&Hall")});
        const QString mismatch =
            lines_mismatch(after(window.lines(), from),
                           opening(address) + sent_and_answered(QStringLiteral("BTNAME&Hall")) + QStringList{done});
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QCOMPARE(values(bed->received()), QList<QByteArray>{"BTNAME&Hall"});
    }

    void shouldHearTheUnitAtEveryScan()
    {
        // The unit keeps advertising; every discovery hears it by its advertised name, also the
        // one right after the first.
        const QString address = bed->unit_address();
        std::unique_ptr<BlePlatform> platform = make_bluez_platform();
        for (int round = 1; round <= 2; ++round) {
            const QList<DiscoveredDevice> heard = QCoro::waitFor(platform->discover(4000ms));
            const auto unit = std::find_if(heard.begin(), heard.end(),
                                           [&](const DiscoveredDevice &d) { return d.address == address; });
            QVERIFY2(unit != heard.end(), qPrintable(QStringLiteral("scan %1 did not hear the unit").arg(round)));
            QCOMPARE(unit->name.isEmpty() ? unit->advertised_name : unit->name, unit_name);
        }

        // The bed's controllers report the unit at -58 dBm: the list shows it, alone, with that
        // strength and its advertised name.
        AppWindow window;
        window.scan(30000);
        QCOMPARE(listed_rows(window), (QStringList{address + QStringLiteral("|-58|") + unit_name}));
        QVERIFY(window.lines().contains(QStringLiteral("Scan complete, found 1 matching devices.")));
    }

    void shouldDeliverTheUpdateSequenceWithRepliesByNotificationAndRead()
    {
        const QString address = bed->unit_address();
        AppWindow window;
        window.scan(30000);
        const UpdateCommands update =
            build_update_commands(QStringLiteral("Hall 2"), QStringLiteral("22"), true, QStringLiteral("2957"));
        QCOMPARE(update.commands.size(), 5);
        const qsizetype from = window.lines().size();
        deliver_from(window, widgets_of(*window.app).btn_apply_bt, address, update.commands);

        QStringList expected = opening(address);
        for (const QString &command : update.commands)
            expected += sent_and_answered(command);
        expected.append(done);
        const QString mismatch = lines_mismatch(after(window.lines(), from), expected);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QVERIFY(!widgets_of(*window.app).log_area->toPlainText().contains(QStringLiteral("2957")));

        const QList<UnitWrite> received = bed->received();
        QCOMPARE(values(received),
                 (QList<QByteArray>{"BTNAME&Hall 2", "SETMAXVOL&22", "BTPIN0&", "BTPIN&2957", "BTRESAT&"}));
        // The default ATT MTU of bluetoothd on both ends.
        for (const UnitWrite &write : received)
            QCOMPARE(write.mtu, ushort(517));
        QTRY_COMPARE_WITH_TIMEOUT(bed->control(QStringLiteral("Links")).arguments().value(0).toInt(), 0, 10000);
    }

    void shouldHearTheUnitByTheNameItTookAtItsRestart()
    {
        // The unit takes the name of BTNAME& when it restarts (BTRESAT&) and advertises it from
        // then on: the tool's discovery itself hears it (the list's side is another case's).
        const QString address = bed->unit_address();
        AppWindow window;
        window.scan(30000);
        const QStringList commands{QStringLiteral("BTNAME&Hall 2"), QStringLiteral("BTRESAT&")};
        const qsizetype from = window.lines().size();
        deliver_from(window, widgets_of(*window.app).btn_send_all, address, commands);
        QStringList expected = opening(address) + sent_and_answered(commands[0]) + sent_and_answered(commands[1]);
        expected.append(done);
        const QString mismatch = lines_mismatch(after(window.lines(), from), expected);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QCOMPARE(values(bed->received()), (QList<QByteArray>{"BTNAME&Hall 2", "BTRESAT&"}));

        std::unique_ptr<BlePlatform> platform = make_bluez_platform();
        QCOMPARE(name_heard(*platform, address), QStringLiteral("Hall 2"));
        // The reset gives the unit its first name back, and the next discovery hears that one.
        const QString failed = bed->reset();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QCOMPARE(name_heard(*platform, address), unit_name);
    }

    void shouldReachAUnitThatBlueZForgotSinceTheScan()
    {
        // BlueZ drops a device it has not heard for TemporaryTimeout seconds (30 by default, 3
        // here); the unit still advertises, so a delivery must find it again.
        bed->restart_bluez({{QStringLiteral("General.TemporaryTimeout"), QStringLiteral("3")}});
        const QString address = bed->unit_address();
        AppWindow window;
        window.scan(30000);
        QVERIFY(bed->wait_forgotten(address));
        const qsizetype from = window.lines().size();
        QElapsedTimer took;
        took.start();
        deliver_from(window, widgets_of(*window.app).btn_row1, address, {QStringLiteral("BTNAME&Hall")});
        qInfo("bed: delivery of one command to a unit BlueZ had forgotten took %.1f s", took.elapsed() / 1000.0);

        QStringList expected = opening(address) + sent_and_answered(QStringLiteral("BTNAME&Hall"));
        expected.append(done);
        const QString mismatch = lines_mismatch(after(window.lines(), from), expected);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QCOMPARE(values(bed->received()), (QList<QByteArray>{"BTNAME&Hall"}));
    }

    void shouldReportAUnitSwitchedOffSinceTheScan()
    {
        const QString address = bed->unit_address();
        AppWindow window;
        window.scan(30000);
        bed->control(QStringLiteral("SetPowered"), {false});
        const qsizetype from = window.lines().size();
        deliver_from(window, widgets_of(*window.app).btn_row2, address, {QStringLiteral("BTNAME&Hall")});

        const QString mismatch = lines_mismatch(after(window.lines(), from), {connecting(address), failed});
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QCOMPARE(widgets_of(*window.app).btn_row2->text(), QStringLiteral("Send"));
        QVERIFY(widgets_of(*window.app).btn_row2->isEnabled());
        QVERIFY(bed->received().isEmpty());
    }

    void shouldSayAUnitThatIsNotHeardWasNotFound()
    {
        // Switched off and forgotten by BlueZ: the search hears nothing within the 10 s limit.
        bed->restart_bluez({{QStringLiteral("General.TemporaryTimeout"), QStringLiteral("3")}});
        const QString address = bed->unit_address();
        AppWindow window;
        window.scan(30000);
        bed->control(QStringLiteral("SetPowered"), {false});
        QVERIFY(bed->wait_forgotten(address));
        const qsizetype from = window.lines().size();
        deliver_from(window, widgets_of(*window.app).btn_row2, address, {QStringLiteral("BTNAME&Hall")});
        const QString not_found =
            QStringLiteral("Operation failed: Device %1 was not found nearby; it may be switched off or out of range.")
                .arg(address);
        QCOMPARE(after(window.lines(), from), (QStringList{connecting(address), not_found}));
        QVERIFY(widgets_of(*window.app).btn_row2->isEnabled());
    }

    void shouldEndTheDeliveryWhenTheUnitDropsTheLink()
    {
        const QString address = bed->unit_address();
        AppWindow window;
        window.scan(30000);
        const qsizetype from = window.lines().size();
        // The update form's five commands: bluetoothd holds the unit's Disconnect up to 2 s, so the
        // link goes down while the later commands are still to be written.
        BusyWatch watch(widgets_of(*window.app).btn_apply_bt);
        const QStringList commands =
            build_update_commands(QStringLiteral("One"), QStringLiteral("22"), true, QStringLiteral("2957")).commands;
        QCOMPARE(commands.size(), 5);
        press_to_send(window, widgets_of(*window.app).btn_apply_bt, address, commands);
        QTRY_VERIFY_WITH_TIMEOUT(window.lines().contains(listening), 30000);
        QCOMPARE(bed->control(QStringLiteral("DropLink")).arguments().value(0).toInt(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(watch.enabled, 1, 40000);

        const QStringList lines = after(window.lines(), from);
        QCOMPARE(lines.filter(QStringLiteral("Operation failed: ")).size(), 1);
        QVERIFY(lines.last().startsWith(QStringLiteral("Operation failed: ")));
        QVERIFY(!lines.contains(done));
        QVERIFY(!lines.contains(QStringLiteral("Sent: BTRESAT&")));
        QCOMPARE(values(bed->received()).first(), QByteArray("BTNAME&One"));
        QVERIFY(bed->received().size() < 5);
    }

    void shouldReportACommandLongerThanTheLinkAtThatCommand_data()
    {
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<bool>("delivered");
        // BlueZ sends a long write with response in pieces (prepare, execute) and the unit gets
        // the whole command.
        QTest::newRow("with response") << QStringList{QStringLiteral("write"), QStringLiteral("write-without-response")}
                                       << true;
        // A write without response must fit in one packet (MTU − 3 bytes): BlueZ refuses it.
        QTest::newRow("without response") << QStringList{QStringLiteral("write-without-response")} << false;
    }

    void shouldReportACommandLongerThanTheLinkAtThatCommand()
    {
        QFETCH(QStringList, flags);
        QFETCH(bool, delivered);
        // bluetoothd 5.66 refuses an ExchangeMTU under 48 (its BR/EDR listener needs that much),
        // so this is the smallest MTU the bed's unit can keep: 45 bytes a packet.
        constexpr ushort mtu = 48;
        bed->restart_bluez({{QStringLiteral("GATT.ExchangeMTU"), QString::number(mtu)}});
        bed->control(QStringLiteral("SetCommandFlags"), {flags});
        const QString address = bed->unit_address();
        AppWindow window;
        window.scan(30000);
        const QString long_command = QStringLiteral("BTNAME&") + QString(93, u'n'); // 100 bytes
        const QString short_command = QStringLiteral("BTRESAT&");
        const qsizetype from = window.lines().size();
        deliver_from(window, widgets_of(*window.app).btn_send_all, address, {long_command, short_command});

        const QStringList lines = after(window.lines(), from);
        const QList<UnitWrite> received = bed->received();
        if (delivered) {
            QStringList expected =
                opening(address) + sent_and_answered(long_command) + sent_and_answered(short_command);
            expected.append(done);
            const QString mismatch = lines_mismatch(lines, expected);
            QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
            QCOMPARE(values(received), (QList<QByteArray>{long_command.toUtf8(), short_command.toUtf8()}));
            QCOMPARE(received[0].mtu, mtu);
            return;
        }
        // The failure ends the delivery at the long command: nothing after it is sent, no completion.
        const QString mismatch = lines_mismatch(lines, opening(address) << failed);
        const bool ended_there = mismatch.isEmpty() && !values(received).contains(short_command.toUtf8());
        QVERIFY2(ended_there, qPrintable(mismatch));
        QVERIFY(!values(received).contains(long_command.toUtf8()));
    }

    void shouldLogTheReplyOfEveryDeliveryStartedRightAfterTheLast()
    {
        // A technician presses the next Send as soon as the last one is idle again: each delivery
        // meets the link of the one before while BlueZ is still taking it down.
        const QString address = bed->unit_address();
        AppWindow window;
        window.scan(30000);
        const QList<int> pauses_ms{0, 200, 0, 1000, 0, 200, 0, 1000, 0, 0};
        for (qsizetype round = 0; round < pauses_ms.size(); ++round) {
            QTest::qWait(pauses_ms[round]);
            const QString command = QStringLiteral("BTNAME&Round %1").arg(round + 1);
            const qsizetype from = window.lines().size();
            deliver_from(window, widgets_of(*window.app).btn_row1, address, {command});
            QStringList expected = opening(address) + sent_and_answered(command);
            expected.append(done);
            const QString mismatch = lines_mismatch(after(window.lines(), from), expected);
            QVERIFY2(mismatch.isEmpty(), qPrintable(QStringLiteral("round %1: ").arg(round + 1) + mismatch));
        }
        QCOMPARE(bed->received().size(), pauses_ms.size());
    }

    void shouldLogEachReplyOnceWhenTwoDeliveriesShareTheUnit()
    {
        const QString address = bed->unit_address();
        AppWindow window;
        window.scan(30000);
        const qsizetype from = window.lines().size();
        BusyWatch first(widgets_of(*window.app).btn_row1);
        BusyWatch second(widgets_of(*window.app).btn_row2);
        press_to_send(window, widgets_of(*window.app).btn_row1, address, {QStringLiteral("BTNAME&First")});
        press_to_send(window, widgets_of(*window.app).btn_row2, address, {QStringLiteral("SETMAXVOL&20")});
        QTRY_VERIFY_WITH_TIMEOUT(first.enabled == 1 && second.enabled == 1, 60000);

        const QStringList lines = after(window.lines(), from);
        const QString all = lines.join(u'\n');
        QVERIFY2(lines.count(done) == 2 && lines.filter(QStringLiteral("failed")).isEmpty(), qPrintable(all));
        // Two notifications, each logged once, and each delivery's read 0.8 s after its command
        // (which shows whichever reply the unit holds then).
        QVERIFY2(lines.filter(QStringLiteral("Reply: ")).size() == 4, qPrintable(all));
        QVERIFY2(lines.contains(reply(QStringLiteral("BTNAME OK"))), qPrintable(all));
        QVERIFY2(lines.contains(reply(QStringLiteral("SETMAXVOL OK"))), qPrintable(all));
        QCOMPARE(values(bed->received()).size(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(bed->control(QStringLiteral("Links")).arguments().value(0).toInt(), 0, 10000);
    }

    void shouldConfigureAUnitPairedForSoundOrSayWhyNot_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("sound"); // a classic profile that connects along, as audio does on a desktop
        // configured over LE before it was paired: BlueZ keeps its GATT services, which no call reaches
        // over the classic link
        QTest::addColumn<bool>("configured_before");
        // the unit's controller with Secure Connections; without, as an older unit, the kernel derives
        // no LE key from the classic pairing (bluetoothd logs a new link key and no new LTK)
        QTest::addColumn<bool>("secure_connections");
        QTest::addColumn<QString>("refusal"); // the one line where bluetoothd takes the classic link
        const QString english = QStringLiteral(
            "Operation failed: This unit is paired with this computer as an audio device, so Bluetooth connects it for "
            "sound only, where its settings cannot be reached; remove the unit in this computer's Bluetooth settings, "
            "configure it, then pair it again for sound.");
        QTest::newRow("English, sound connects, configured before")
            << QStringLiteral("English") << true << true << true << english;
        QTest::newRow("English") << QStringLiteral("English") << false << false << true << english;
        QTest::newRow("Chinese") << chinese_choice << false << false << true
                                 << QStringLiteral(
                                        "操作失败: 该设备已作为音频设备与本机配对，蓝牙只以音频方式连接它，"
                                        "无法访问其设置；请在本机蓝牙设置中删除该设备，完成配置后再重新配对以"
                                        "播放声音。");
        QTest::newRow("English, a unit without Secure Connections")
            << QStringLiteral("English") << false << false << false << english;
    }

    void shouldConfigureAUnitPairedForSoundOrSayWhyNot()
    {
        // The computer once paired the unit over classic Bluetooth to play sound through it. Where that
        // pairing gave bluetoothd keys for classic Bluetooth only, it connects the unit on that bearer,
        // where its settings cannot be reached, and the log says so in one line (5.66 and 5.82 alike:
        // src/device.c's select_conn_bearer takes the one bonded bearer). Where the kernel derived an LE
        // key from it too (SMP over BR/EDR, which Debian 13's kernel 6.12 does on the bed and Debian
        // 12's 6.1 does not), bluetoothd holds both bonds, connects over LE, and the unit is configured
        // as any other, up to 5.82; 5.83 and later connect the bearer used last, the classic one
        // (connects_over_le above).
        QFETCH(QString, choice);
        QFETCH(bool, sound);
        QFETCH(bool, configured_before);
        QFETCH(bool, secure_connections);
        QFETCH(QString, refusal);
        const QString address = bed->unit_address();
        AppWindow window;
        window.scan(30000);
        if (configured_before) {
            deliver_from(window, widgets_of(*window.app).btn_row1, address, {QStringLiteral("BTNAME&Before")});
            QVERIFY(window.lines().contains(done));
            QTRY_COMPARE_WITH_TIMEOUT(bed->control(QStringLiteral("Links")).arguments().value(0).toInt(), 0, 15000);
        }
        bed->control(QStringLiteral("SetSoundProfile"), {sound});
        bed->control(QStringLiteral("SetSecureConnections"), {secure_connections});
        bed->control(QStringLiteral("PairHost"), {}, 180000);
        const QStringList bond = bed->control(QStringLiteral("HostBond")).arguments().value(0).toStringList();
        qInfo("bed: bluetoothd %s holds keys of the unit for %s", qPrintable(bed->bluez_version().toString()),
              qPrintable(bond.join(QStringLiteral(" and "))));
        QVERIFY(bond.contains(QStringLiteral("bredr")));
        if (!secure_connections)
            QCOMPARE(bond, QStringList{QStringLiteral("bredr")});
        choose_language(*window.app, choice);
        window.scan(30000);
        const qsizetype from = window.lines().size();
        const QList<QByteArray> received_before = values(bed->received());
        const QString command = QStringLiteral("BTNAME&Hall");
        deliver_from(window, widgets_of(*window.app).btn_row1, address, {command});

        const QStringList lines = after(window.lines(), from);
        if (connects_over_le(bed->bluez_version(), bond)) {
            const QString mismatch = lines_mismatch(lines, delivered(choice, address, command));
            QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
            QCOMPARE(values(bed->received()), received_before + QList<QByteArray>{command.toUtf8()});
        } else {
            QCOMPARE(lines, (QStringList{connecting_in(choice, address), refusal}));
            QCOMPARE(values(bed->received()), received_before);
        }
        // The user's pairing stays (Paired and Bonded as bluetoothd shows them, its keys as it stored
        // them), and the link goes down again.
        QVERIFY(bed->control(QStringLiteral("HostPaired")).arguments().value(0).toBool());
        QCOMPARE(bed->control(QStringLiteral("HostBond")).arguments().value(0).toStringList(), bond);
        QTRY_COMPARE_WITH_TIMEOUT(bed->control(QStringLiteral("Links")).arguments().value(0).toInt(), 0, 15000);
    }

    void shouldSayThatThisComputersBluetoothIsOff_data()
    {
        QTest::addColumn<QString>("control");   // the bed's switch for the tool's controllers
        QTest::addColumn<bool>("off");          // the switch's argument that turns Bluetooth off
        QTest::addColumn<bool>("experimental"); // bluetoothd with Experimental = true
        // Switched off as the desktop's switch does: Adapter1.Powered false.
        QTest::newRow("powered off") << QStringLiteral("SetHostPowered") << false << false;
        // The kernel's radio switch (rfkill): Debian 12's bluetoothd 5.66 shows only Powered false, its
        // PowerState being one of its experimental features; Debian 13's 5.82 shows PowerState
        // "off-blocked", and the tool names the radio switch.
        QTest::newRow("blocked by rfkill") << QStringLiteral("SetHostBlocked") << true << false;
        // The same with bluetoothd's experimental features on: PowerState "off-blocked" tells on 5.66 too.
        QTest::newRow("blocked by rfkill, PowerState shown") << QStringLiteral("SetHostBlocked") << true << true;
    }

    void shouldSayThatThisComputersBluetoothIsOff()
    {
        QFETCH(QString, control);
        QFETCH(bool, off);
        QFETCH(bool, experimental);
        const bool told_blocked =
            control == QStringLiteral("SetHostBlocked") && shows_power_state(bed->bluez_version(), experimental);
        const QString english = told_blocked ? blocked_en : turned_off_en;
        const QString chinese = told_blocked ? blocked_zh : turned_off_zh;
        if (experimental)
            bed->restart_bluez({{QStringLiteral("General.Experimental"), QStringLiteral("true")}});
        const QString address = bed->unit_address();
        AppWindow window;
        App *app = window.app.get();
        window.scan(30000);
        bed->control(control, {off});
        switch_unit_off_too();

        // In either language: the scan's line, then the delivery's, which does not wait for the 10 s
        // connection limit.
        const struct
        {
            QString choice, scanning, scan_failed, connecting, failed, text;
        } languages[] = {
            {QStringLiteral("English"), QStringLiteral("Scanning nearby devices..."), QStringLiteral("Scan failed: "),
             connecting(address), QStringLiteral("Operation failed: "), english},
            {QString::fromUtf8("中文"), QString::fromUtf8("正在扫描附近设备..."), QString::fromUtf8("扫描失败: "),
             QString::fromUtf8("正在连接: %1...").arg(address), QString::fromUtf8("操作失败: "), chinese},
        };
        for (const auto &lang : languages) {
            choose_language(*app, lang.choice);
            qsizetype from = window.lines().size();
            window.scan(30000);
            QCOMPARE(after(window.lines(), from), (QStringList{lang.scanning, lang.scan_failed + lang.text}));
            from = window.lines().size();
            BusyWatch watch(widgets_of(*app).btn_row1);
            press_to_send(window, widgets_of(*app).btn_row1, address, {QStringLiteral("BTNAME&Off")});
            QTRY_COMPARE_WITH_TIMEOUT(watch.enabled, 1, 8000);
            QCOMPARE(after(window.lines(), from), (QStringList{lang.connecting, lang.failed + lang.text}));
        }
        QVERIFY(bed->received().isEmpty());

        // Switched on again, the same window delivers.
        bed->control(control, {!off});
        switch_unit_on_again();
        choose_language(*app, QStringLiteral("English"));
        const qsizetype from = window.lines().size();
        deliver_from(window, widgets_of(*app).btn_row1, address, {QStringLiteral("BTNAME&On")});
        QStringList expected = opening(address) + sent_and_answered(QStringLiteral("BTNAME&On"));
        expected.append(done);
        const QString mismatch = lines_mismatch(after(window.lines(), from), expected);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QCOMPARE(values(bed->received()), (QList<QByteArray>{"BTNAME&On"}));
    }

    void shouldSwitchThisComputersBluetoothOnWhenTheUserSaysSo_data()
    {
        QTest::addColumn<QString>("request"); // "scan", or "delivery" of one command by its row's Send
        QTest::addColumn<QString>("control"); // the bed's switch for the tool's controllers
        QTest::addColumn<bool>("off");        // the switch's argument that turns Bluetooth off
        QTest::addColumn<QString>("answer");  // the object name of the button the user clicks
        QTest::addColumn<QString>("outcome"); // "on", the refusal after "could not be switched on: ", or "" (none)
        const QString on = QStringLiteral("on");
        QTest::newRow("scan, switched on") << QStringLiteral("scan") << QStringLiteral("SetHostPowered") << false
                                           << QStringLiteral("btn_switch_on") << on;
        QTest::newRow("delivery, switched on") << QStringLiteral("delivery") << QStringLiteral("SetHostPowered")
                                               << false << QStringLiteral("btn_switch_on") << on;
        QTest::newRow("delivery, cancelled") << QStringLiteral("delivery") << QStringLiteral("SetHostPowered") << false
                                             << QStringLiteral("btn_cancel") << QString();
        // bluetoothd 5.66 shows an adapter held by rfkill only as Powered false, and refuses to power
        // it with org.bluez.Error.Blocked. 5.82 shows PowerState "off-blocked": the tool names the
        // radio switch and offers no switch on, which would only be refused.
        QTest::newRow("delivery, blocked by rfkill")
            << QStringLiteral("delivery") << QStringLiteral("SetHostBlocked") << true << QStringLiteral("btn_switch_on")
            << QStringLiteral("the radio switch holds it off (airplane mode or rfkill); leave airplane mode or run "
                              "rfkill unblock bluetooth, then try again.");
    }

    void shouldSwitchThisComputersBluetoothOnWhenTheUserSaysSo()
    {
        QFETCH(QString, request);
        QFETCH(QString, control);
        QFETCH(bool, off);
        QFETCH(QString, answer);
        QFETCH(QString, outcome);
        const QString address = bed->unit_address();
        const QString command = QStringLiteral("BTNAME&On");
        AppWindow window;
        App *app = window.app.get();
        window.scan(30000);
        bed->control(control, {off});
        switch_unit_off_too();
        QVERIFY(!tool_adapter_powered(*bed));

        const qsizetype from = window.lines().size();
        BusyWatch watch(widgets_of(*app).btn_row1);
        const bool told_blocked =
            control == QStringLiteral("SetHostBlocked") && shows_power_state(bed->bluez_version(), false);
        if (control == QStringLiteral("SetHostBlocked") && !told_blocked) {
            // bluetoothd refuses with Blocked where the kernel answers its Set Powered with "Blocked
            // through rfkill" (Linux 6.1.194 on, 6.12); Debian 12's release kernel, 6.1.176, answers
            // "Failed" (bluetoothd's log: "Failed to set mode: Failed (0x03)"), and the tool can then
            // only pass that on.
            const QString refusal = bed->power_on_refusal(QStringLiteral("/org/bluez/hci1"));
            qInfo("bed: bluetoothd refuses to switch a blocked adapter on with %s", qPrintable(refusal));
            QVERIFY2(!refusal.isEmpty(), "bluetoothd switched a blocked adapter on");
            if (refusal == QStringLiteral("org.bluez.Error.Failed: Failed"))
                outcome = QStringLiteral("Failed");
            else
                QCOMPARE(refusal, QStringLiteral("org.bluez.Error.Blocked: Blocked through rfkill"));
        }
        const QString failure = told_blocked ? blocked_en : turned_off_en;
        QStringList expected;
        if (request == QStringLiteral("scan")) {
            widgets_of(*app).btn_refresh->click();
            expected << QStringLiteral("Scanning nearby devices...") << QStringLiteral("Scan failed: ") + failure;
        } else {
            press_to_send(window, widgets_of(*app).btn_row1, address, {command});
            expected << connecting(address) << QStringLiteral("Operation failed: ") + failure;
        }
        if (told_blocked) {
            // No question: the failure says what holds Bluetooth off, and nothing else follows.
            QTRY_COMPARE_WITH_TIMEOUT(after(window.lines(), from).size(), expected.size(), 15000);
            QTest::qWait(2000);
            QCOMPARE(after(window.lines(), from), expected);
            QVERIFY(power_question(window) == nullptr);
            QVERIFY(!tool_adapter_powered(*bed));
            QVERIFY(bed->received().isEmpty());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(power_question(window) != nullptr, 15000);
        QCOMPARE(after(window.lines(), from), expected);
        auto *button = power_question(window)->findChild<QPushButton *>(answer);
        QVERIFY(button != nullptr);
        button->click();
        QTRY_VERIFY(power_question(window) == nullptr);
        if (outcome == QStringLiteral("on")) {
            // Once the tool has switched its own adapter on and gone on with it, the unit comes back
            // (at once: bluetoothd powers its controller in about 0.1 s): were it on before, its
            // controller would be the adapter on.
            QTRY_VERIFY_WITH_TIMEOUT(after(window.lines(), from).contains(QStringLiteral("Bluetooth is on.")), 15000);
            switch_unit_on_again();
        }

        if (outcome != QStringLiteral("on")) {
            if (!outcome.isEmpty()) {
                expected << QStringLiteral("Bluetooth could not be switched on: ") + outcome;
                QTRY_COMPARE_WITH_TIMEOUT(after(window.lines(), from).size(), expected.size(), 15000);
            }
            // Whatever a switch on would bring has had time to show: nothing is tried again by itself.
            QTest::qWait(2000);
            QCOMPARE(after(window.lines(), from), expected);
            QVERIFY(!tool_adapter_powered(*bed));
            QVERIFY(power_question(window) == nullptr);
            QVERIFY(bed->received().isEmpty());
            return;
        }

        expected << QStringLiteral("Bluetooth is on.");
        if (request == QStringLiteral("scan")) {
            QTRY_COMPARE_WITH_TIMEOUT(scan_endings(after(window.lines(), from)), 2, 30000);
            // The scan through the adapter switched on lists the unit.
            expected << QStringLiteral("Scanning nearby devices...")
                     << QStringLiteral("Scan complete, found 1 matching devices.");
            QCOMPARE(after(window.lines(), from), expected);
            QCOMPARE(listed_rows(window), (QStringList{address + QStringLiteral("|-58|") + unit_name}));
        } else {
            // The same button sends the same command again, and the unit answers it: BlueZ dropped
            // the unit with the adapter, so the delivery finds it again first.
            QTRY_COMPARE_WITH_TIMEOUT(watch.enabled, 2, 60000);
            QCOMPARE(watch.disabled, 2);
            expected += opening(address) + sent_and_answered(command);
            expected.append(done);
            const QString mismatch = lines_mismatch(after(window.lines(), from), expected);
            QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
            QCOMPARE(values(bed->received()), (QList<QByteArray>{command.toUtf8()}));
        }
        QVERIFY(tool_adapter_powered(*bed));
    }

    void shouldGoThroughTheSecondAdapterWhenTheFirstIsOff()
    {
        // A laptop whose own adapter is switched off, with a dongle that is on: the scan and the
        // delivery go through the dongle, and nothing asks whether to switch Bluetooth on.
        const QString address = bed->unit_address();
        bed->control(QStringLiteral("SetHostAdapterPowered"), {QStringLiteral("/org/bluez/hci1"), false});
        AppWindow window;
        App *app = window.app.get();
        const qsizetype from = window.lines().size();
        window.scan(30000);
        // The dongle hears the unit, and BlueZ holds it under the dongle alone.
        QCOMPARE(after(window.lines(), from),
                 (QStringList{QStringLiteral("Scanning nearby devices..."),
                              QStringLiteral("Scan complete, found 1 matching devices.")}));
        QCOMPARE(listed_rows(window), (QStringList{address + QStringLiteral("|-58|") + unit_name}));
        QVERIFY(bed->bluez_knows(address, QStringLiteral("hci2")));
        QVERIFY(!bed->bluez_knows(address, QStringLiteral("hci1")));

        const QString command = QStringLiteral("BTNAME&Dongle");
        const qsizetype sent_from = window.lines().size();
        deliver_from(window, widgets_of(*app).btn_row1, address, {command});
        QStringList expected = opening(address) + sent_and_answered(command);
        expected.append(done);
        const QString mismatch = lines_mismatch(after(window.lines(), sent_from), expected);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QCOMPARE(values(bed->received()), (QList<QByteArray>{command.toUtf8()}));
        QVERIFY(power_question(window) == nullptr);
        QVERIFY(!tool_adapter_powered(*bed));
    }

private:
    // The unit's controller is one of the adapters bluetoothd holds, and the tool goes through any
    // adapter that is on: for this computer's Bluetooth to be off, the unit's is switched off too.
    void switch_unit_off_too() { bed->control(QStringLiteral("SetPowered"), {false}); }
    void switch_unit_on_again()
    {
        bed->control(QStringLiteral("SetPowered"), {true});
        QVERIFY2(bed->wait_ready(), "the unit did not come back on");
    }

private Q_SLOTS:
    void shouldDeliverAfterBluetoothdRestarted()
    {
        const QString address = bed->unit_address();
        AppWindow window;
        window.scan(30000);
        deliver_from(window, widgets_of(*window.app).btn_row1, address, {QStringLiteral("BTNAME&Before")});
        bed->restart_bluez();
        // A restarted bluetoothd holds no device: a scan first, as a user would.
        window.scan(30000);
        const qsizetype from = window.lines().size();
        deliver_from(window, widgets_of(*window.app).btn_row1, address, {QStringLiteral("BTNAME&After")});

        QStringList expected = opening(address) + sent_and_answered(QStringLiteral("BTNAME&After"));
        expected.append(done);
        const QString mismatch = lines_mismatch(after(window.lines(), from), expected);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QCOMPARE(values(bed->received()), (QList<QByteArray>{"BTNAME&Before", "BTNAME&After"}));
    }

    // Through the list, as a technician finds the unit: the bed's controllers report the strength
    // the bed sets, and bluetoothd passes it on as the device's RSSI.
    void shouldListTheUnitAtTheThresholdAndNotBelow_data()
    {
        QTest::addColumn<int>("dbm");
        QTest::addColumn<bool>("listed");
        QTest::newRow("-70 dBm: listed") << -70 << true;
        QTest::newRow("-71 dBm: not listed") << -71 << false;
        // HCI's "not available", which Debian's own btvirt reports for every device.
        QTest::newRow("127, not available: not listed") << 127 << false;
    }

    void shouldListTheUnitAtTheThresholdAndNotBelow()
    {
        QFETCH(int, dbm);
        QFETCH(bool, listed);
        const QString address = bed->unit_address();
        bed->control(QStringLiteral("SetStrength"), {dbm});
        AppWindow window;
        const qsizetype from = window.lines().size();
        window.scan(30000);
        const QStringList rows =
            listed ? QStringList{address + u'|' + QString::number(dbm) + u'|' + unit_name} : QStringList{};
        QCOMPARE(listed_rows(window), rows);
        QCOMPARE(after(window.lines(), from),
                 (QStringList{QStringLiteral("Scanning nearby devices..."),
                              QStringLiteral("Scan complete, found %1 matching devices.").arg(rows.size())}));
        // A unit left out was heard all the same: the tool's filter left it out, not the bed.
        QCOMPARE(strength_heard(address), dbm);
    }

    void shouldNameEachDeviceAsTheListDoes_data()
    {
        QTest::addColumn<QString>("advertised"); // the local name another advertiser sends ("" none)
        QTest::addColumn<QString>("held");       // the name the tool's bluetoothd holds for it ("" none)
        QTest::addColumn<int>("dbm");
        QTest::addColumn<QString>("shown"); // the name its row shows; "" when it is not listed
        const QString unknown = QString::fromUtf8("未知设备");
        QTest::newRow("advertised name") << QStringLiteral("Hall 3") << QString() << -62 << QStringLiteral("Hall 3");
        QTest::newRow("a name only BlueZ holds")
            << QString() << QStringLiteral("Front desk") << -62 << QStringLiteral("Front desk");
        QTest::newRow("advertised name before BlueZ's")
            << QStringLiteral("Hall 3") << QStringLiteral("Front desk") << -62 << QStringLiteral("Hall 3");
        QTest::newRow("no name") << QString() << QString() << -62 << unknown;
        QTest::newRow("another device at -70 dBm")
            << QStringLiteral("Edge") << QString() << -70 << QStringLiteral("Edge");
        QTest::newRow("another device at -71 dBm") << QStringLiteral("Edge") << QString() << -71 << QString();
    }

    void shouldNameEachDeviceAsTheListDoes()
    {
        QFETCH(QString, advertised);
        QFETCH(QString, held);
        QFETCH(int, dbm);
        QFETCH(QString, shown);
        const QString unit = bed->unit_address();
        const QString other =
            bed->control(QStringLiteral("AddAdvertiser"), {advertised, dbm}).arguments().value(0).toString();
        QVERIFY(!other.isEmpty() && other != unit);
        AppWindow window;
        window.scan(30000);
        if (!held.isEmpty()) {
            // The name bluetoothd holds for a device it heard (an earlier connection's, the desktop's),
            // once it heard it.
            QVERIFY2(bed->wait_known(other), qPrintable(QStringLiteral("bluetoothd never heard %1").arg(other)));
            bed->control(QStringLiteral("SetHostAlias"), {other, held});
            window.scan(30000);
        }
        QStringList rows{unit + QStringLiteral("|-58|") + unit_name};
        if (!shown.isEmpty())
            rows.append(other + u'|' + QString::number(dbm) + u'|' + shown);
        rows.sort();
        QStringList seen = listed_rows(window);
        seen.sort();
        QCOMPARE(seen, rows);
        QCOMPARE(window.lines().last(), QStringLiteral("Scan complete, found %1 matching devices.").arg(rows.size()));
    }

    void shouldListTheUnitUnderTheNameItTookAtItsRestart()
    {
        // The update sequence renames the unit; it restarts with that name, and the next Refresh
        // lists it so. The delivery takes the row the first scan listed.
        const QString address = bed->unit_address();
        AppWindow window;
        window.scan(30000);
        QCOMPARE(listed_rows(window), (QStringList{address + QStringLiteral("|-58|") + unit_name}));
        const UpdateCommands update =
            build_update_commands(QStringLiteral("Hall 4"), QStringLiteral("20"), false, QString());
        deliver_from(window, widgets_of(*window.app).btn_apply_bt, address, update.commands);
        QVERIFY(window.lines().contains(done));
        QCOMPARE(values(bed->received()).last(), QByteArray("BTRESAT&"));
        window.scan(30000);
        QCOMPARE(listed_rows(window), (QStringList{address + QStringLiteral("|-58|Hall 4")}));
    }

    void shouldListAUnitBlueZForgotAtTheNextScan()
    {
        // bluetoothd drops a device it has not heard for TemporaryTimeout seconds (3 here); the
        // unit still advertises, so the next Refresh lists it again, with its strength and name.
        bed->restart_bluez({{QStringLiteral("General.TemporaryTimeout"), QStringLiteral("3")}});
        const QString address = bed->unit_address();
        const QStringList rows{address + QStringLiteral("|-58|") + unit_name};
        AppWindow window;
        window.scan(30000);
        QCOMPARE(listed_rows(window), rows);
        QVERIFY(bed->wait_forgotten(address));
        const qsizetype from = window.lines().size();
        window.scan(30000);
        QCOMPARE(listed_rows(window), rows);
        QCOMPARE(after(window.lines(), from),
                 (QStringList{QStringLiteral("Scanning nearby devices..."),
                              QStringLiteral("Scan complete, found 1 matching devices.")}));
    }

    void shouldListTheUnitFromTwoScansAtOnce()
    {
        // Refresh stays enabled: a second press while the first scan runs starts a second scan
        // (bluetoothd holds one discovery for the tool's connection); both end and list the unit.
        const QString address = bed->unit_address();
        AppWindow window;
        const qsizetype from = window.lines().size();
        widgets_of(*window.app).btn_refresh->click();
        QTest::qWait(1000);
        widgets_of(*window.app).btn_refresh->click();
        QTRY_COMPARE_WITH_TIMEOUT(scan_endings(after(window.lines(), from)), 2, 30000);
        QCOMPARE(
            after(window.lines(), from),
            (QStringList{QStringLiteral("Scanning nearby devices..."), QStringLiteral("Scanning nearby devices..."),
                         QStringLiteral("Scan complete, found 1 matching devices."),
                         QStringLiteral("Scan complete, found 1 matching devices.")}));
        QCOMPARE(listed_rows(window), (QStringList{address + QStringLiteral("|-58|") + unit_name}));
    }

    void shouldListTheUnitFromAScanWhileADeliveryRuns()
    {
        // A scan started while the update sequence is being delivered to the unit ends with the
        // unit listed (the unit advertises on while its link is up), and the delivery is whole.
        const QString address = bed->unit_address();
        AppWindow window;
        window.scan(30000);
        const UpdateCommands update =
            build_update_commands(QStringLiteral("Hall 5"), QStringLiteral("21"), true, QStringLiteral("1357"));
        BusyWatch watch(widgets_of(*window.app).btn_apply_bt);
        const qsizetype from = window.lines().size();
        press_to_send(window, widgets_of(*window.app).btn_apply_bt, address, update.commands);
        QTRY_VERIFY_WITH_TIMEOUT(window.lines().contains(listening), 30000);
        widgets_of(*window.app).btn_refresh->click();
        QTRY_COMPARE_WITH_TIMEOUT(watch.enabled, 1, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(scan_endings(after(window.lines(), from)), 1, 30000);
        const QStringList lines = after(window.lines(), from);
        QVERIFY2(lines.filter(QStringLiteral("Operation failed")).isEmpty(), qPrintable(lines.join(u'\n')));
        QVERIFY(lines.contains(done));
        QVERIFY(lines.contains(QStringLiteral("Scan complete, found 1 matching devices.")));
        QCOMPARE(values(bed->received()),
                 (QList<QByteArray>{"BTNAME&Hall 5", "SETMAXVOL&21", "BTPIN0&", "BTPIN&1357", "BTRESAT&"}));
        QCOMPARE(listed_rows(window).size(), 1);
        QVERIFY(listed_rows(window).first().startsWith(address + QStringLiteral("|-58|")));
    }
};

QTEST_MAIN(BedDeliveryTest)
#include "tst_bed.moc"
