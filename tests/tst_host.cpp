// SPDX-License-Identifier: MIT
// This computer's own Bluetooth going wrong, against the simulated BlueZ: no adapter, the adapter
// switched off or blocked by the radio switch, bluetoothd not running, the system bus refusing this
// user, the adapter pulled out during a scan or a delivery. The log says which, and what to do, in the
// window's language and at once; once the user has put it right, the next scan and delivery work in
// the same window. Found switched off, Bluetooth is offered to be switched on, and what the user asked
// for runs again.
#include "app/app.h"
#include "app/standard_streams.h"
#include "sim_fixture.h"
#include "tests/test_uuids.h"
#include "tests/window_widgets.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMutex>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

using namespace Qt::StringLiterals;

namespace {

const QString unit = u"C0:FF:EE:00:00:0A"_s;

// A delivery that fails on this computer's side ends before the 10 s connection limit could.
constexpr int before_connection_limit_ms = 8000;

struct Wording
{
    QString scanning, scan_failed, connecting, connected, characteristic, listening, sent, failed;
};

// The lines around a failure, written out in both languages.
Wording wording(const QString &lang)
{
    if (lang == u"zh"_s)
        return {u"正在扫描附近设备..."_s,
                u"扫描失败: "_s,
                u"正在连接: %1..."_s.arg(unit),
                u"连接成功，准备下发指令..."_s,
                u"特征值: %1 (notify)"_s.arg(uuids::reply_char),
                u"正在监听设备回复..."_s,
                u"已发送: A&1"_s,
                u"操作失败: "_s};
    return {u"Scanning nearby devices..."_s,
            u"Scan failed: "_s,
            u"Connecting to: %1..."_s.arg(unit),
            u"Connected, preparing to send commands..."_s,
            u"Characteristic: %1 (notify)"_s.arg(uuids::reply_char),
            u"Listening for device replies..."_s,
            u"Sent: A&1"_s,
            u"Operation failed: "_s};
}

// What the program asks and says around switching Bluetooth on, in one language.
struct PowerWording
{
    QString powered_off, title, question, switch_on, cancel, on, refused;
    QString reply, done;
};

PowerWording power_wording(const QString &lang)
{
    if (lang == u"zh"_s)
        return {u"本机蓝牙已关闭，请在系统设置中打开蓝牙后重试。"_s,
                u"蓝牙已关闭"_s,
                u"本机蓝牙已关闭。是否打开蓝牙并继续？"_s,
                u"打开"_s,
                u"取消"_s,
                u"蓝牙已打开。"_s,
                u"无法打开蓝牙: "_s,
                u"设备回复: %1: BTPIN0 OK"_s.arg(uuids::reply_char),
                u"指令已执行完毕，正在断开连接。"_s};
    return {u"This computer's Bluetooth is turned off; turn it on in the system settings and try again."_s,
            u"Bluetooth is off"_s,
            u"This computer's Bluetooth is turned off. Switch it on and go on?"_s,
            u"Switch on"_s,
            u"Cancel"_s,
            u"Bluetooth is on."_s,
            u"Bluetooth could not be switched on: "_s,
            u"Reply: %1: BTPIN0 OK"_s.arg(uuids::reply_char),
            u"Command(s) completed, disconnecting."_s};
}

// Adapter1.Powered of hci0 as BlueZ holds it.
bool adapter_powered()
{
    QDBusMessage get = QDBusMessage::createMethodCall(u"org.bluez"_s, u"/org/bluez/hci0"_s,
                                                      u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    get.setArguments({u"org.bluez.Adapter1"_s, u"Powered"_s});
    const QDBusMessage reply = QDBusConnection::systemBus().call(get, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage
        && reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
}

// The arguments of each Set that BlueZ was asked on hci0, variants unwrapped.
QList<QVariantList> adapter_sets(Simulator &sim)
{
    QList<QVariantList> sets;
    for (const SimCall &call : calls_named(sim.call_log(), u"Set"_s, u"/org/bluez/hci0"_s)) {
        QVariantList args;
        for (QVariant arg : call.args) {
            while (arg.metaType() == QMetaType::fromType<QDBusVariant>())
                arg = arg.value<QDBusVariant>().variant();
            args.append(arg);
        }
        sets.append(args);
    }
    return sets;
}

const QVariantList switch_on_set{u"org.bluez.Adapter1"_s, u"Powered"_s, true};

void choose_language(App &app, const QString &choice)
{
    widgets_of(app).lang_menu->setCurrentText(choice);
    if (widgets_of(app).lang_menu->currentText() == choice)
        app.window().on_language_change();
}

QStringList rows_of(const QTreeWidget *list)
{
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        rows.append(list->topLevelItem(i)->text(0));
    return rows;
}

// The warnings that reached the message handler, from any thread, with their categories, each passed
// on to the handler before (QtTest's).
struct Warnings
{
    static inline QMutex mutex;
    static inline QStringList seen;
    static inline QtMessageHandler previous = nullptr;

    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        const QString category = QString::fromUtf8(context.category ? context.category : "");
        // The offscreen platform's own remark (tests run without a display) is not the program's.
        if ((type == QtWarningMsg || type == QtCriticalMsg) && !text.contains(u"propagateSizeHints"_s)) {
            const QMutexLocker lock(&mutex);
            seen.append(category + u": "_s + text);
        }
        previous(type, context, text);
    }
    static QStringList take()
    {
        const QMutexLocker lock(&mutex);
        return std::exchange(seen, {});
    }
};

} // namespace

class HostTest : public SimulatorTest
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        if (!sim->bluez_running())
            QVERIFY(sim->launcher_command(u"start-sim"_s));
        SimulatorTest::init();
        sim->add_known_device(unit);
    }

    void shouldSayWhatIsWrongWithThisComputersBluetooth_data()
    {
        // One row a case, laid out as a table.
        // clang-format off
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("scan_error");     // "" when the scene is not a scan's
        QTest::addColumn<QString>("delivery_error"); // "" when the scene is not a delivery's
        struct Row { const char *scene; QString en; QString zh; bool scan; bool delivery; };
        const Row rows[] = {
            // BlueZ holds no adapter: Qt says only that it found no valid one.
            {"no adapter",
             u"No Bluetooth adapter was found on this computer; plug one in and try again."_s,
             u"本机未找到蓝牙适配器，请插入蓝牙适配器后重试。"_s, true, true},
            // The adapter is switched off (Powered false): Qt calls it "Device is powered off".
            {"powered off",
             u"This computer's Bluetooth is turned off; turn it on in the system settings and try again."_s,
             u"本机蓝牙已关闭，请在系统设置中打开蓝牙后重试。"_s, true, true},
            // rfkill holds the adapter off and BlueZ says so (PowerState "off-blocked", which bluetoothd
            // 5.66 shows only with its experimental features on): Qt sees only an adapter that is off.
            {"blocked",
             u"This computer's Bluetooth is blocked by its radio switch (airplane mode or rfkill); unblock it and try again."_s,
             u"本机蓝牙被无线开关禁用（飞行模式或 rfkill），请解除禁用后重试。"_s, true, true},
            // Nobody owns org.bluez: Qt calls it a missing adapter.
            {"no bluetoothd",
             u"The Bluetooth service (bluetoothd) is not running on this computer; start it (systemctl start bluetooth) and try again."_s,
             u"本机的蓝牙服务（bluetoothd）未运行，请启动该服务（systemctl start bluetooth）后重试。"_s, true, true},
            // The bus answers every call to org.bluez with AccessDenied: Qt calls it a missing adapter.
            {"access denied",
             u"This computer's system bus does not let this user use Bluetooth (access denied); ask the administrator for access."_s,
             u"本机系统总线不允许当前用户使用蓝牙（拒绝访问），请联系管理员开通权限。"_s, true, true},
            // The adapter is unplugged while a scan listens: Qt says "Bluetooth adapter error".
            {"removed during the scan",
             u"This computer's Bluetooth adapter was removed; plug it back in and try again."_s,
             u"本机的蓝牙适配器已被移除，请重新插入后重试。"_s, true, false},
            // The adapter is unplugged after the first of two writes: the link is gone with it.
            {"removed during the delivery",
             u"This computer's Bluetooth adapter was removed; plug it back in and try again."_s,
             u"本机的蓝牙适配器已被移除，请重新插入后重试。"_s, false, true},
        };
        for (const Row &row : rows) {
            for (const QString &lang : {u"en"_s, u"zh"_s}) {
                const QString text = lang == u"en"_s ? row.en : row.zh;
                QTest::addRow("%s, %s", row.scene, qPrintable(lang))
                    << QString::fromUtf8(row.scene) << lang << (row.scan ? text : QString())
                    << (row.delivery ? text : QString());
            }
        }
        // clang-format on
    }
    void shouldSayWhatIsWrongWithThisComputersBluetooth()
    {
        QFETCH(QString, scene);
        QFETCH(QString, lang);
        QFETCH(QString, scan_error);
        QFETCH(QString, delivery_error);
        const Wording w = wording(lang);

        AppWindow window;
        App *app = window.app.get();
        if (lang == u"zh"_s)
            choose_language(*app, QString::fromUtf8("中文"));
        break_it(scene);
        if (QTest::currentTestFailed())
            return;

        if (!scan_error.isEmpty()) {
            const qsizetype before = window.lines().size();
            widgets_of(*app).btn_refresh->click();
            if (scene == u"removed during the scan"_s) {
                QTRY_VERIFY_WITH_TIMEOUT(!calls_named(sim->call_log(), u"StartDiscovery"_s).isEmpty(), 10000);
                sim->control(u"RemoveAdapter"_s, {u"hci0"_s});
            }
            QTRY_COMPARE_WITH_TIMEOUT(scan_endings(window.lines().mid(before)), 1, 20000);
            QCOMPARE(window.lines().mid(before), (QStringList{w.scanning, w.scan_failed + scan_error}));
        }

        if (!delivery_error.isEmpty()) {
            const qsizetype before = window.lines().size();
            QPushButton *button = widgets_of(*app).btn_send_all;
            BusyWatch watch(button);
            press_to_send(window, button, unit, {u"A&1"_s, u"B&2"_s});
            QStringList expected{w.connecting};
            if (scene == u"removed during the delivery"_s) {
                QTRY_VERIFY_WITH_TIMEOUT(window.lines().contains(w.sent), 20000);
                sim->control(u"RemoveAdapter"_s, {u"hci0"_s});
                QTRY_COMPARE_WITH_TIMEOUT(watch.enabled, 1, 20000);
                expected << w.connected << w.characteristic << w.listening << w.sent;
            } else {
                QTRY_COMPARE_WITH_TIMEOUT(watch.enabled, 1, before_connection_limit_ms);
            }
            expected << w.failed + delivery_error;
            QCOMPARE(window.lines().mid(before), expected);
            QVERIFY(button->isEnabled());
        }

        // Put right as the user would: the same window scans and delivers again.
        put_right(scene);
        if (QTest::currentTestFailed())
            return;
        window.scan(20000);
        QCOMPARE(rows_of(widgets_of(*app).device_list), QStringList{unit});
        const qsizetype before = window.lines().size();
        deliver_from(window, widgets_of(*app).btn_row1, unit, {u"X&1"_s});
        // It got through: its one closing line is the completion, in the window's language.
        const QStringList lines = window.lines().mid(before);
        QVERIFY2(delivery_endings(lines) == 1 && lines.filter(w.failed).isEmpty(), qPrintable(lines.join(u'\n')));
    }

    void shouldKeepWarningsOffStandardError()
    {
        // Without bluetoothd every scan and delivery fails; the log says what is wrong, and nothing
        // is written to standard error besides.
        QVERIFY(sim->launcher_command(u"stop-sim"_s));
        Warnings::previous = qInstallMessageHandler(&Warnings::handle);
        const auto restore = qScopeGuard([] { qInstallMessageHandler(Warnings::previous); });
        AppWindow window;
        window.scan(20000);
        deliver_from(window, widgets_of(*window.app).btn_row1, unit, {u"X&1"_s});
        QVERIFY(window.lines().filter(u"bluetoothd"_s).size() >= 2);
        const QStringList warnings = Warnings::take();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    }

    void shouldOfferToSwitchBluetoothOnAndGoOn_data()
    {
        // clang-format off
        QTest::addColumn<QString>("request"); // "scan", or a delivery of BTPIN0& by Send All
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("refusal"); // how switching on goes wrong; "" when it does not
        QTest::addColumn<QString>("answer");  // the button the user clicks
        QTest::addColumn<QString>("outcome"); // the line after the answer (after "could not …: "); "" for none
        struct Row { const char *name; const char *request; const char *lang; const char *refusal; const char *answer; QString outcome; };
        const QString blocked_en = u"the radio switch holds it off (airplane mode or rfkill); leave airplane mode or run rfkill unblock bluetooth, then try again."_s;
        const QString blocked_zh = u"无线开关禁用了蓝牙（飞行模式或 rfkill），请退出飞行模式或运行 rfkill unblock bluetooth 后重试。"_s;
        const QString denied_en = u"this user is not allowed to switch it on; ask the administrator."_s;
        const QString denied_zh = u"当前用户无权打开蓝牙，请联系管理员。"_s;
        const QString silent_en = u"it did not come on in time; try again."_s;
        const QString silent_zh = u"蓝牙未能及时打开，请重试。"_s;
        const Row rows[] = {
            // BlueZ switches the adapter on: the scan, or the same delivery, runs again and completes.
            {"scan, switched on, en", "scan", "en", "", "switch on", u"on"_s},
            {"scan, switched on, zh", "scan", "zh", "", "switch on", u"on"_s},
            {"delivery, switched on, en", "delivery", "en", "", "switch on", u"on"_s},
            {"delivery, switched on, zh", "delivery", "zh", "", "switch on", u"on"_s},
            // rfkill holds the adapter off, which bluetoothd 5.66 does not show: Set is refused "Blocked".
            {"scan, blocked, en", "scan", "en", "blocked", "switch on", blocked_en},
            {"delivery, blocked, zh", "delivery", "zh", "blocked", "switch on", blocked_zh},
            // The bus's policy, or BlueZ (polkit), does not let this user change the adapter.
            {"scan, access denied by the bus, en", "scan", "en", "org.freedesktop.DBus.Error.AccessDenied", "switch on", denied_en},
            {"delivery, not authorized by BlueZ, zh", "delivery", "zh", "org.bluez.Error.NotAuthorized", "switch on", denied_zh},
            // BlueZ never answers, or answers and leaves the adapter off: after 5 s the user is told.
            {"scan, no answer, en", "scan", "en", "no_reply", "switch on", silent_en},
            {"delivery, no answer, zh", "delivery", "zh", "no_reply", "switch on", silent_zh},
            {"scan, answered but still off, en", "scan", "en", "stays_off", "switch on", silent_en},
            // The user declines: nothing is asked of BlueZ, nothing more is logged.
            {"scan, cancel, en", "scan", "en", "", "cancel", QString()},
            {"delivery, cancel, zh", "delivery", "zh", "", "cancel", QString()},
        };
        for (const Row &row : rows)
            QTest::newRow(row.name) << QString::fromUtf8(row.request) << QString::fromUtf8(row.lang)
                                    << QString::fromUtf8(row.refusal) << QString::fromUtf8(row.answer) << row.outcome;
        // clang-format on
    }
    void shouldOfferToSwitchBluetoothOnAndGoOn()
    {
        QFETCH(QString, request);
        QFETCH(QString, lang);
        QFETCH(QString, refusal);
        QFETCH(QString, answer);
        QFETCH(QString, outcome);
        const Wording w = wording(lang);
        const PowerWording p = power_wording(lang);

        AppWindow window;
        App *app = window.app.get();
        if (lang == u"zh"_s)
            choose_language(*app, QString::fromUtf8("中文"));
        sim->control(u"SetAdapterPowered"_s, {u"hci0"_s, false});
        if (refusal == u"blocked"_s)
            sim->control(u"SetAdapterBlocked"_s, {u"hci0"_s, true});
        else if (!refusal.isEmpty())
            sim->control(u"SetPowerFault"_s, {u"hci0"_s, refusal, u"Refused here"_s});
        sim->control(u"ClearCallLog"_s);

        const qsizetype before = window.lines().size();
        QPushButton *button = widgets_of(*app).btn_send_all;
        BusyWatch watch(button);
        QStringList expected;
        if (request == u"scan"_s) {
            widgets_of(*app).btn_refresh->click();
            expected << w.scanning << w.scan_failed + p.powered_off;
        } else {
            press_to_send(window, button, unit, {u"BTPIN0&"_s});
            expected << w.connecting << w.failed + p.powered_off;
        }
        QTRY_VERIFY_WITH_TIMEOUT(power_question(window) != nullptr, before_connection_limit_ms);
        QCOMPARE(window.lines().mid(before), expected);

        // The question, in the window's language, with Cancel taken by Enter and Escape.
        QMessageBox *box = power_question(window);
        QCOMPARE(box->windowTitle(), p.title);
        QCOMPARE(box->text(), p.question);
        QVERIFY(box->isModal());
        auto *switch_on = box->findChild<QPushButton *>(u"btn_switch_on"_s);
        auto *cancel = box->findChild<QPushButton *>(u"btn_cancel"_s);
        QVERIFY(switch_on != nullptr && cancel != nullptr);
        QCOMPARE(switch_on->text(), p.switch_on);
        QCOMPARE(cancel->text(), p.cancel);
        QCOMPARE(box->defaultButton(), cancel);
        QCOMPARE(box->escapeButton(), cancel);
        (answer == u"cancel"_s ? cancel : switch_on)->click();
        QTRY_VERIFY(power_question(window) == nullptr);

        if (outcome.isEmpty()) {
            // Whatever would follow a switch on has had time to show.
            QTest::qWait(1500);
            QCOMPARE(window.lines().mid(before), expected);
            QVERIFY(adapter_sets(*sim).isEmpty());
            QVERIFY(!adapter_powered());
            return;
        }
        if (outcome != u"on"_s) {
            // Told why and what to do, once; nothing is tried again by itself.
            expected << p.refused + outcome;
            QTRY_COMPARE_WITH_TIMEOUT(window.lines().mid(before).size(), expected.size(), 15000);
            QTest::qWait(1500);
            QCOMPARE(window.lines().mid(before), expected);
            QCOMPARE(adapter_sets(*sim), QList<QVariantList>{switch_on_set});
            QVERIFY(!adapter_powered());
            QVERIFY(power_question(window) == nullptr);
            QCOMPARE(calls_named(sim->call_log(), u"StartDiscovery"_s).size(), 0);
            return;
        }

        expected << p.on;
        if (request == u"scan"_s) {
            QTRY_COMPARE_WITH_TIMEOUT(scan_endings(window.lines().mid(before)), 2, 20000);
            expected << w.scanning
                     << (lang == u"zh"_s ? u"扫描完成，发现 1 个符合条件的设备。"_s
                                         : u"Scan complete, found 1 matching devices."_s);
            QCOMPARE(rows_of(widgets_of(*app).device_list), QStringList{unit});
        } else {
            // The same button, the same unit, the same command; the unit answers it.
            QTRY_COMPARE_WITH_TIMEOUT(watch.enabled, 2, 40000);
            QCOMPARE(watch.disabled, 2);
            expected << w.connecting << w.connected << w.characteristic << w.listening
                     << (lang == u"zh"_s ? u"已发送: BTPIN0&"_s : u"Sent: BTPIN0&"_s) << p.reply << p.done;
            const QString command_char = sim->characteristic_path(unit, uuids::command_char);
            const QList<SimCall> writes = calls_named(sim->call_log(), u"WriteValue"_s, command_char);
            QCOMPARE(writes.size(), 1);
            QCOMPARE(writes.constFirst().args.value(0).toByteArray(), QByteArray("BTPIN0&"));
        }
        const QString mismatch = lines_mismatch(window.lines().mid(before), expected);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QCOMPARE(adapter_sets(*sim), QList<QVariantList>{switch_on_set});
        QVERIFY(adapter_powered());
    }

    void shouldAskOnceWhenTwoRequestsFindBluetoothOff()
    {
        // A scan and a delivery both fail with Bluetooth off: one question, and after Cancel none
        // for the other.
        AppWindow window;
        App *app = window.app.get();
        sim->control(u"SetAdapterPowered"_s, {u"hci0"_s, false});
        const Wording w = wording(u"en"_s);
        const PowerWording p = power_wording(u"en"_s);
        const qsizetype before = window.lines().size();
        widgets_of(*app).btn_refresh->click();
        press_to_send(window, widgets_of(*app).btn_send_all, unit, {u"BTPIN0&"_s});
        QTRY_VERIFY_WITH_TIMEOUT(window.lines().mid(before).contains(w.scan_failed + p.powered_off)
                                     && window.lines().mid(before).contains(w.failed + p.powered_off),
                                 before_connection_limit_ms);
        QTRY_VERIFY(power_question(window) != nullptr);
        // Both failures have reached the window by now.
        QTest::qWait(500);
        QCOMPARE(window.root->findChildren<QMessageBox *>().size(), 1);
        power_question(window)->findChild<QPushButton *>(u"btn_cancel"_s)->click();
        QTRY_VERIFY(power_question(window) == nullptr);
        QTest::qWait(1500);
        QVERIFY(power_question(window) == nullptr);
        QCOMPARE(window.lines().mid(before).size(), 4);
        QVERIFY(adapter_sets(*sim).isEmpty());
    }

    void shouldUseTheAdapterThatIsOn_data()
    {
        // A laptop's own adapter and a USB dongle. "hci0:off" names an adapter and its state; the
        // unit advertises to the one named after "heard by".
        QTest::addColumn<QStringList>("adapters");
        QTest::addColumn<QString>("heard_by");
        QTest::addColumn<QString>("used"); // the adapter the scan and the delivery go through
        QTest::newRow("off + on") << QStringList{u"hci0:off"_s, u"hci1:on"_s} << u"hci1"_s << u"hci1"_s;
        QTest::newRow("on + off") << QStringList{u"hci0:on"_s, u"hci1:off"_s} << u"hci0"_s << u"hci0"_s;
        QTest::newRow("two on: the first") << QStringList{u"hci0:on"_s, u"hci1:on"_s} << u"hci0"_s << u"hci0"_s;
        QTest::newRow("hci2 + hci10, both on") << QStringList{u"hci2:on"_s, u"hci10:on"_s} << u"hci2"_s << u"hci2"_s;
        QTest::newRow("hci2 off + hci10 on") << QStringList{u"hci2:off"_s, u"hci10:on"_s} << u"hci10"_s << u"hci10"_s;
    }

    void shouldUseTheAdapterThatIsOn()
    {
        QFETCH(QStringList, adapters);
        QFETCH(QString, heard_by);
        QFETCH(QString, used);
        sim->reset();
        for (const QString &adapter : std::as_const(adapters)) {
            sim->add_adapter(adapter.section(u':', 0, 0));
            if (adapter.endsWith(u":off"_s))
                sim->control(u"SetAdapterPowered"_s, {adapter.section(u':', 0, 0), false});
        }
        sim->control(u"AddLeDevice"_s,
                     {heard_by, unit, u"Unit 0A"_s, QVariant::fromValue(qint16(-50)), u"audio_unit"_s});
        AppWindow window;
        App *app = window.app.get();
        const qsizetype before = window.lines().size();
        widgets_of(*app).btn_refresh->click();
        QTRY_COMPARE_WITH_TIMEOUT(scan_endings(window.lines().mid(before)), 1, 15000);
        QCOMPARE(window.lines().mid(before).last(), u"Scan complete, found 1 matching devices."_s);
        QCOMPARE(rows_of(widgets_of(*app).device_list), QStringList{unit});
        const QList<SimCall> starts = calls_named(sim->call_log(), u"StartDiscovery"_s);
        QCOMPARE(starts.size(), 1);
        QCOMPARE(starts.constFirst().path, u"/org/bluez/"_s + used);

        // The listed row's Send goes to the unit through the adapter that heard it; nothing asks
        // whether to switch Bluetooth on.
        deliver_from(window, widgets_of(*app).btn_row1, unit, {u"A&1"_s});
        QVERIFY(power_question(window) == nullptr);
        QCOMPARE(window.lines().last(), u"Command(s) completed, disconnecting."_s);
        const QList<SimCall> writes =
            calls_named(sim->call_log(), u"WriteValue"_s, Simulator::device_path(unit, used) + u'/');
        QCOMPARE(writes.size(), 1);
        QCOMPARE(writes.constFirst().args.value(0).toByteArray(), QByteArray("A&1"));
    }

    void shouldOfferToSwitchOnTheFirstAdapterWhenNoneIsOn()
    {
        sim->reset();
        for (const QString &adapter : {u"hci0"_s, u"hci1"_s}) {
            sim->add_adapter(adapter);
            sim->control(u"SetAdapterPowered"_s, {adapter, false});
        }
        sim->control(u"AddLeDevice"_s,
                     {u"hci0"_s, unit, u"Unit 0A"_s, QVariant::fromValue(qint16(-50)), u"audio_unit"_s});
        AppWindow window;
        const Wording w = wording(u"en"_s);
        const PowerWording p = power_wording(u"en"_s);
        const qsizetype before = window.lines().size();
        widgets_of(*window.app).btn_refresh->click();
        QTRY_VERIFY_WITH_TIMEOUT(power_question(window) != nullptr, before_connection_limit_ms);
        QCOMPARE(window.lines().mid(before), (QStringList{w.scanning, w.scan_failed + p.powered_off}));
        QCOMPARE(power_question(window)->text(), p.question);
        power_question(window)->findChild<QPushButton *>(u"btn_switch_on"_s)->click();
        QTRY_COMPARE_WITH_TIMEOUT(scan_endings(window.lines().mid(before)), 2, 20000);
        QCOMPARE(window.lines().mid(before).last(), u"Scan complete, found 1 matching devices."_s);
        // The first was switched on, and the second left as it was.
        QCOMPARE(adapter_sets(*sim), QList<QVariantList>{switch_on_set});
        QVERIFY(calls_named(sim->call_log(), u"Set"_s, u"/org/bluez/hci1"_s).isEmpty());
    }

    void shouldDeliverThroughTheAdapterLeftOnWhenTheOneThatHeardTheUnitIsSwitchedOff()
    {
        // Listed by the built-in adapter, which is then switched off; the dongle hears the unit.
        sim->reset();
        sim->add_adapter(u"hci0"_s);
        sim->add_adapter(u"hci1"_s);
        sim->control(u"AddLeDevice"_s,
                     {u"hci0"_s, unit, u"Unit 0A"_s, QVariant::fromValue(qint16(-50)), u"audio_unit"_s});
        AppWindow window;
        App *app = window.app.get();
        widgets_of(*app).btn_refresh->click();
        QTRY_COMPARE_WITH_TIMEOUT(rows_of(widgets_of(*app).device_list), QStringList{unit}, 15000);
        QTRY_COMPARE(scan_endings(window.lines()), 1);

        // The simulator plays a unit heard by one adapter at a time: it moves to the dongle.
        sim->control(u"SetAdapterPowered"_s, {u"hci0"_s, false});
        sim->control(u"RemoveLeDevice"_s, {unit});
        sim->control(u"AddLeDevice"_s,
                     {u"hci1"_s, unit, u"Unit 0A"_s, QVariant::fromValue(qint16(-50)), u"audio_unit"_s});
        deliver_from(window, widgets_of(*app).btn_row1, unit, {u"A&2"_s});
        QVERIFY(power_question(window) == nullptr);
        QCOMPARE(window.lines().last(), u"Command(s) completed, disconnecting."_s);
        const QList<SimCall> writes =
            calls_named(sim->call_log(), u"WriteValue"_s, Simulator::device_path(unit, u"hci1"_s) + u'/');
        QCOMPARE(writes.size(), 1);
        QCOMPARE(writes.constFirst().args.value(0).toByteArray(), QByteArray("A&2"));
    }

private:
    void break_it(const QString &scene)
    {
        if (scene == u"no adapter"_s)
            sim->reset();
        else if (scene == u"powered off"_s)
            sim->control(u"SetAdapterPowered"_s, {u"hci0"_s, false});
        else if (scene == u"blocked"_s) {
            sim->control(u"SetPowerStateShown"_s, {u"hci0"_s, true});
            sim->control(u"SetAdapterBlocked"_s, {u"hci0"_s, true});
        } else if (scene == u"no bluetoothd"_s)
            QVERIFY(sim->launcher_command(u"stop-sim"_s));
        else if (scene == u"access denied"_s)
            QVERIFY(sim->launcher_command(u"deny-bluez"_s));
        else if (scene == u"removed during the delivery"_s)
            sim->set_fault(unit, u"no_reply"_s); // no reply line before the adapter goes
    }

    void put_right(const QString &scene)
    {
        if (scene == u"powered off"_s) {
            sim->control(u"SetAdapterPowered"_s, {u"hci0"_s, true});
        } else if (scene == u"blocked"_s) {
            sim->control(u"SetAdapterBlocked"_s, {u"hci0"_s, false});
        } else if (scene == u"access denied"_s) {
            QVERIFY(sim->launcher_command(u"allow-bluez"_s));
        } else {
            // An adapter plugged in (again), or bluetoothd started: BlueZ holds nothing yet.
            if (scene == u"no bluetoothd"_s)
                QVERIFY(sim->launcher_command(u"start-sim"_s));
            sim->reset();
            sim->add_adapter();
            sim->add_device(unit, u"Unit 0A"_s, -50);
        }
    }
};

QTEST_MAIN(HostTest)
#include "tst_host.moc"
