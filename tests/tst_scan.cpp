// SPDX-License-Identifier: MIT
// Scanning and the device list, against the simulated BlueZ: the rules of the scan as they reach the
// window from a real discovery, and what only the bus shows (strengths that BlueZ holds from before or
// clears, devices it drops, an adapter that goes away or off, scans one after another, the list's
// selection). The rules alone, row by row, are checked without a bus in tst_session.
#include "app/app.h"
#include "sim_fixture.h"
#include "tests/window_widgets.h"
#include "window_fixture.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

namespace {

QStringList rows_of(const QTreeWidget *list)
{
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = list->topLevelItem(i);
        rows.append(item->text(0) + u'|' + item->text(1) + u'|' + item->text(2));
    }
    return rows;
}

} // namespace

class ScanTest : public SimulatorTest
{
    Q_OBJECT

private Q_SLOTS:
    void shouldListDevicesAtTheThresholdAndChooseNames()
    {
        // The simulator advertises devices around the -70 dBm threshold, named and unnamed;
        // the list holds those at -70 or stronger, in the order heard, with a name for each.
        sim->add_device(QStringLiteral("AA:00:00:00:00:01"), QStringLiteral("Unit One"), -45);
        sim->add_device(QStringLiteral("AA:00:00:00:00:02"), QStringLiteral("Edge"), -70);
        sim->add_device(QStringLiteral("AA:00:00:00:00:03"), QStringLiteral("Too Weak"), -71);
        sim->add_device(QStringLiteral("AA:00:00:00:00:04"), QString(), -60);
        AppWindow window;
        window.scan();
        const QStringList rows = rows_of(widgets_of(*window.app).device_list);
        QCOMPARE(rows.size(), 3);
        QVERIFY(rows.contains(QStringLiteral("AA:00:00:00:00:01|-45|Unit One")));
        QVERIFY(rows.contains(QStringLiteral("AA:00:00:00:00:02|-70|Edge")));
        QVERIFY(rows.contains(QString::fromUtf8("AA:00:00:00:00:04|-60|未知设备")));
        QCOMPARE(window.lines().mid(1),
                 (QStringList{QStringLiteral("Scanning nearby devices..."),
                              QStringLiteral("Scan complete, found 3 matching devices.")}));
        QCOMPARE(widgets_of(*window.app).device_list->topLevelItem(0)->textAlignment(1), int(Qt::AlignCenter));
    }

    void shouldReplaceRowsAndDropSelectionOnRefill()
    {
        // A second scan hears other devices; the list shows only them and nothing stays selected.
        sim->add_device(QStringLiteral("AA:00:00:00:00:01"), QStringLiteral("First"), -50);
        AppWindow window;
        window.scan();
        QCOMPARE(widgets_of(*window.app).device_list->topLevelItemCount(), 1);
        widgets_of(*window.app).device_list->topLevelItem(0)->setSelected(true);
        sim->reset();
        sim->add_adapter();
        sim->add_device(QStringLiteral("BB:00:00:00:00:01"), QStringLiteral("Second"), -55);
        window.scan();
        QCOMPARE(rows_of(widgets_of(*window.app).device_list),
                 QStringList{QStringLiteral("BB:00:00:00:00:01|-55|Second")});
        QVERIFY(widgets_of(*window.app).device_list->selectedItems().isEmpty());
    }

    void shouldEmptyTheListWhenNothingStrongEnoughIsHeard()
    {
        sim->add_device(QStringLiteral("AA:00:00:00:00:01"), QStringLiteral("Far"), -90);
        AppWindow window;
        window.scan();
        QCOMPARE(widgets_of(*window.app).device_list->topLevelItemCount(), 0);
        QCOMPARE(window.lines().last(), QStringLiteral("Scan complete, found 0 matching devices."));
    }

    void shouldListEveryUnitHeardDuringTheScan_data()
    {
        QTest::addColumn<QString>("case_name");
        QTest::addColumn<int>("rssi");
        QTest::addColumn<bool>("listed");
        // Heard for the first time.
        QTest::newRow("new") << "new" << -50 << true;
        // BlueZ holds it from before, without a strength (it forgets that when a discovery ends),
        // and hears it again.
        QTest::newRow("held from before") << "held" << -50 << true;
        // The scan right after another one: BlueZ cleared the strength and hears it again.
        QTest::newRow("second scan") << "second scan" << -50 << true;
        // BlueZ dropped it after the first scan; the second hears it anew.
        QTest::newRow("dropped by BlueZ, heard again") << "dropped" << -50 << true;
        // HCI's "no strength available", which BlueZ passes on as 127 dBm.
        QTest::newRow("no strength (127)") << "new" << 127 << false;
        QTest::newRow("threshold") << "new" << -70 << true;
        QTest::newRow("below the threshold") << "new" << -71 << false;
    }
    void shouldListEveryUnitHeardDuringTheScan()
    {
        QFETCH(QString, case_name);
        QFETCH(int, rssi);
        QFETCH(bool, listed);
        const QString unit = QStringLiteral("AA:00:00:00:00:01");
        AppWindow window;
        if (case_name == QStringLiteral("held")) {
            sim->add_known_device(unit, QStringLiteral("audio_unit"), rssi);
        } else {
            sim->add_device(unit, QStringLiteral("Unit"), rssi);
        }
        if (case_name == QStringLiteral("dropped"))
            sim->control(QStringLiteral("SetTemporaryTimeout"), {0.5});
        if (case_name == QStringLiteral("second scan") || case_name == QStringLiteral("dropped")) {
            window.scan();
            QCOMPARE(widgets_of(*window.app).device_list->topLevelItemCount(), 1);
        }
        if (case_name == QStringLiteral("dropped"))
            QTRY_VERIFY_WITH_TIMEOUT(!sim->bluez_holds(unit), 5000);
        window.scan();
        const QStringList rows = rows_of(widgets_of(*window.app).device_list);
        if (listed)
            QCOMPARE(rows.size(), 1);
        else
            QVERIFY2(rows.isEmpty(), qPrintable(rows.join(u' ')));
        QVERIFY(!rows.join(u' ').contains(QStringLiteral("|127|")));
        QCOMPARE(window.lines().last(),
                 QStringLiteral("Scan complete, found %1 matching devices.").arg(listed ? 1 : 0));
    }

    void shouldListTheNameBlueZHoldsAfterARenameWhileIdle()
    {
        // Between two scans, while the tool neither scans nor delivers, BlueZ hears a device it holds
        // under a new name (another program's discovery) and announces it; the next scan lists the
        // name BlueZ holds, although the tool did not hear the announcement.
        const QString renamed_to = QStringLiteral("Unit Renamed");
        const QString unit = QStringLiteral("AA:00:00:00:00:01");
        sim->add_device(unit, QStringLiteral("Unit Old"), -50);
        AppWindow window;
        window.scan();
        QCOMPARE(rows_of(widgets_of(*window.app).device_list), QStringList{unit + QStringLiteral("|-50|Unit Old")});
        sim->control(QStringLiteral("SetDeviceName"), {unit, renamed_to});
        QTRY_COMPARE(sim->device_name(unit), renamed_to);
        window.scan();
        QCOMPARE(rows_of(widgets_of(*window.app).device_list),
                 QStringList{unit + QStringLiteral("|-50|") + renamed_to});
    }

    void shouldKeepOldRowsWhenDiscoveryFails_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("no adapter") << "no_adapter";
        QTest::newRow("adapter powered off") << "powered_off";
    }
    void shouldKeepOldRowsWhenDiscoveryFails()
    {
        // A first scan lists a device; then the adapter goes away or is switched off: one failure
        // line with the platform's text, and the list as it was. (A refused StartDiscovery is not
        // in the table: Qt ignores BlueZ's answer to it and reports an ordinary, empty scan.)
        QFETCH(QString, fault);
        sim->add_device(QStringLiteral("AA:00:00:00:00:01"), QStringLiteral("Kept"), -50);
        AppWindow window;
        window.scan();
        QCOMPARE(widgets_of(*window.app).device_list->topLevelItemCount(), 1);
        if (fault == QStringLiteral("no_adapter"))
            sim->reset();
        else
            sim->control(QStringLiteral("SetAdapterPowered"), {QStringLiteral("hci0"), false});
        window.scan();
        const QString last = window.lines().last();
        QVERIFY2(last.startsWith(QStringLiteral("Scan failed: ")) && last.size() > 13, qPrintable(last));
        QCOMPARE(window.lines().filter(QStringLiteral("Scan failed")).size(), 1);
        QCOMPARE(rows_of(widgets_of(*window.app).device_list),
                 QStringList{QStringLiteral("AA:00:00:00:00:01|-50|Kept")});
    }

    void shouldEndEveryScanWhenRefreshIsPressedRepeatedly()
    {
        sim->add_device(QStringLiteral("AA:00:00:00:00:01"), QStringLiteral("One"), -50);
        AppWindow window;
        for (int i = 0; i < 5; ++i)
            widgets_of(*window.app).btn_refresh->click();
        QTRY_COMPARE_WITH_TIMEOUT(scan_endings(window.lines()), 5, 30000);
        QCOMPARE(window.lines().filter(QStringLiteral("Scan complete")).size(), 5);
        QCOMPARE(window.lines().filter(QStringLiteral("Scanning nearby devices...")).size(), 5);
        QCOMPARE(rows_of(widgets_of(*window.app).device_list),
                 QStringList{QStringLiteral("AA:00:00:00:00:01|-50|One")});
        QVERIFY(widgets_of(*window.app).btn_refresh->isEnabled());
    }

    void shouldWarnWhenNoDeviceIsSelected()
    {
        AppWindow window;
        std::optional<QString> address = QStringLiteral("unset");
        const QString box = capture_warning([&] { address = window.root->get_selected_address(); });
        QCOMPARE(box, QStringLiteral("Notice|Please select a device from the list first."));
        QVERIFY(!address.has_value());
    }

    void shouldReturnTheTopmostSelectedAddress()
    {
        sim->add_device(QStringLiteral("AA:00:00:00:00:01"), QStringLiteral("One"), -50);
        sim->add_device(QStringLiteral("AA:00:00:00:00:02"), QStringLiteral("Two"), -51);
        AppWindow window;
        window.scan();
        QTreeWidget *list = widgets_of(*window.app).device_list;
        QCOMPARE(list->topLevelItemCount(), 2);
        list->topLevelItem(1)->setSelected(true);
        list->topLevelItem(0)->setSelected(true);
        QCOMPARE(window.root->get_selected_address(), std::optional<QString>(list->topLevelItem(0)->text(0)));
    }
};

QTEST_MAIN(ScanTest)
#include "tst_scan.moc"
