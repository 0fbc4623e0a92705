// SPDX-License-Identifier: MIT
// This computer's own Bluetooth going wrong, against the simulated BlueZ: no adapter, the adapter
// switched off or blocked by the radio switch, bluetoothd not running, the system bus refusing this
// user, the adapter pulled out during a scan or a delivery. The log says which, and what to do, in the
// window's language and at once; once the user has put it right, the next scan and delivery work in
// the same window.
#include "app/app.h"
#include "app/standard_streams.h"
#include "sim_fixture.h"
#include "tests/window_widgets.h"

#include <QComboBox>
#include <QLoggingCategory>
#include <QMutex>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

using namespace Qt::StringLiterals;

namespace {

const QString unit = u"C0:FF:EE:00:00:0A"_s;
const QString reply_uuid = u"0000ae02-0000-1000-8000-00805f9b34fb"_s;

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
                u"特征值: %1 (notify)"_s.arg(reply_uuid),
                u"正在监听设备回复..."_s,
                u"已发送: A&1"_s,
                u"操作失败: "_s};
    return {u"Scanning nearby devices..."_s,
            u"Scan failed: "_s,
            u"Connecting to: %1..."_s.arg(unit),
            u"Connected, preparing to send commands..."_s,
            u"Characteristic: %1 (notify)"_s.arg(reply_uuid),
            u"Listening for device replies..."_s,
            u"Sent: A&1"_s,
            u"Operation failed: "_s};
}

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
