// SPDX-License-Identifier: MIT
// The program's view of BlueZ's objects against the simulated BlueZ: asked for once, then kept
// current by BlueZ's signals alone, and asked for again only when bluetoothd came back; Device1's
// changes heard only while someone attends to them, and what went unheard asked for again.
#include "bluetooth/bluez/object_view.h"
#include "sim_fixture.h"

#include <QCoro/QCoroTask>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString unit = u"00:AA:01:02:00:0A"_s;
const QString other = u"00:AA:01:02:00:0B"_s;

const QString adapter1 = u"org.bluez.Adapter1"_s;
const QString device1 = u"org.bluez.Device1"_s;

ObjectMap look(BluezObjectView &view)
{
    const BluezObjectView::Look found = QCoro::waitFor(view.look(std::chrono::seconds(5)));
    if (found.error.isValid())
        qWarning("the view's look failed: %s", qPrintable(found.error.message()));
    return found.objects;
}

QVariantMap interface_of(BluezObjectView &view, const QString &path, const QString &interface)
{
    return look(view).value(QDBusObjectPath(path)).value(interface);
}

// The match rules of this process that let the bus send it Device1's changes: one without an
// interface (every PropertiesChanged of BlueZ's) or one for Device1.
QStringList device_rules(const QStringList &rules)
{
    QStringList found;
    for (const QString &rule : rules) {
        if (rule.contains(u"member='PropertiesChanged'"_s)
            && (!rule.contains(u"arg0="_s) || rule.contains(u"arg0='org.bluez.Device1'"_s)))
            found.append(rule);
    }
    return found;
}

} // namespace

class BluezViewTest : public SimulatorTest
{
    Q_OBJECT

private Q_SLOTS:
    void shouldFollowBlueZWithoutAskingForTheTreeAgain()
    {
        BluezObjectView view;
        const QString adapter = u"/org/bluez/hci0"_s;
        QVERIFY(interface_of(view, adapter, adapter1).value(u"Powered"_s).toBool());
        QCOMPARE(view.loads(), 1);

        // A device BlueZ comes to hold (InterfacesAdded), with its properties.
        const QString device = sim->add_known_device(unit);
        QTRY_COMPARE(interface_of(view, device, device1).value(u"Address"_s).toString(), unit);
        // A property that changes (PropertiesChanged) and one that goes (invalidated).
        sim->control(u"SetAdapterPowered"_s, {u"hci0"_s, false});
        QTRY_VERIFY(!interface_of(view, adapter, adapter1).value(u"Powered"_s).toBool());
        sim->control(u"SetAdapterPowered"_s, {u"hci0"_s, true});
        QTRY_VERIFY(interface_of(view, adapter, adapter1).value(u"Powered"_s).toBool());
        // The device and everything under it going (InterfacesRemoved).
        sim->control(u"RemoveLeDevice"_s, {unit});
        QTRY_VERIFY(!look(view).contains(QDBusObjectPath(device)));
        for (const QDBusObjectPath &path : look(view).keys())
            QVERIFY2(!path.path().startsWith(device), qPrintable(path.path()));
        // The adapter unplugged.
        sim->control(u"RemoveAdapter"_s, {u"hci0"_s});
        QTRY_VERIFY(!look(view).contains(QDBusObjectPath(adapter)));

        QCOMPARE(view.loads(), 1);
        QCOMPARE(sim->calls(u"/"_s, u"GetManagedObjects"_s).size(), 1);
    }

    void shouldHearDeviceChangesOnlyWhileAttendedTo_data()
    {
        QTest::addColumn<QString>("attended");
        // Idle: the bus sends none of them.
        QTest::newRow("nobody") << u"nobody"_s;
        // A scan: every device's.
        QTest::newRow("every device") << u"every device"_s;
        // A delivery: its unit's, and no other's.
        QTest::newRow("one device") << u"one device"_s;
    }
    void shouldHearDeviceChangesOnlyWhileAttendedTo()
    {
        QFETCH(QString, attended);
        BluezObjectView view;
        const QString unit_path = sim->add_known_device(unit);
        const QString other_path = sim->add_known_device(other);
        QVERIFY(look(view).contains(QDBusObjectPath(other_path)));
        QCOMPARE(view.loads(), 1);
        std::optional<BluezObjectView::Attention> attention;
        if (attended == u"every device"_s)
            attention = view.attend_every_device();
        else if (attended == u"one device"_s)
            attention = QCoro::waitFor(view.attend_device(unit_path, std::chrono::seconds(5)));
        const bool hears_unit = attended != u"nobody"_s;
        const bool hears_other = attended == u"every device"_s;
        const QStringList rules = device_rules(sim->match_rules_of_this_process());
        QVERIFY2(hears_unit == !rules.isEmpty(), qPrintable(rules.join(u'\n')));

        // Strengths of both devices, 500 a second for a while, then both renamed. Once the view shows
        // the adapter's PowerState come or go, which BlueZ announced after them all, every change sent
        // to the view is in.
        const auto changes = [&](bool shown) {
            sim->control(u"StartStrengthFlood"_s, {u"hci0"_s, 500.0});
            QTest::qWait(300);
            const QDBusMessage stopped = sim->control(u"StopStrengthFlood"_s);
            const int sent = stopped.arguments().value(0).toInt();
            sim->control(u"SetDeviceName"_s, {unit, u"Unit renamed"_s});
            sim->control(u"SetDeviceName"_s, {other, u"Other renamed"_s});
            sim->control(u"SetPowerStateShown"_s, {u"hci0"_s, shown});
            return sent;
        };
        const auto shown = [&] { return view.properties(u"/org/bluez/hci0"_s, adapter1).contains(u"PowerState"_s); };
        const int sent = changes(true);
        QTRY_VERIFY(shown());
        QVERIFY2(sent >= 50, qPrintable(QString::number(sent)));
        const int heard = view.device_changes_heard();
        if (attended == u"nobody"_s)
            QCOMPARE(heard, 0);
        else if (attended == u"every device"_s)
            QCOMPARE(heard, sent + 2);
        else
            QVERIFY2(heard > 1 && heard < sent + 1, qPrintable(u"%1 of %2"_s.arg(heard).arg(sent)));
        QCOMPARE(view.properties(unit_path, device1).value(u"Name"_s).toString(),
                 hears_unit ? u"Unit renamed"_s : u"Unit 0A"_s);
        QCOMPARE(view.properties(other_path, device1).value(u"Name"_s).toString(),
                 hears_other ? u"Other renamed"_s : u"Unit 0B"_s);
        if (hears_unit)
            QCOMPARE(std::optional<int>(view.properties(unit_path, device1).value(u"RSSI"_s).toInt()),
                     sim->device_rssi(unit));

        // Let go of: the bus stops sending them.
        attention.reset();
        QVERIFY(device_rules(sim->match_rules_of_this_process()).isEmpty());
        changes(false);
        QTRY_VERIFY(!shown());
        QCOMPARE(view.device_changes_heard(), heard);

        // What went unheard is asked for again: one device's properties when a delivery attends to
        // it, the whole tree at the next look that a scan attends to.
        sim->control(u"SetDeviceName"_s, {unit, u"Unit again"_s});
        sim->control(u"SetDeviceName"_s, {other, u"Other again"_s});
        const BluezObjectView::Attention delivery =
            QCoro::waitFor(view.attend_device(unit_path, std::chrono::seconds(5)));
        QCOMPARE(view.properties(unit_path, device1).value(u"Name"_s).toString(), u"Unit again"_s);
        QCOMPARE(view.properties(other_path, device1).value(u"Name"_s).toString(),
                 hears_other ? u"Other renamed"_s : u"Unit 0B"_s);
        QCOMPARE(view.loads(), 1);
        const BluezObjectView::Attention scan = view.attend_every_device();
        QCOMPARE(interface_of(view, other_path, device1).value(u"Name"_s).toString(), u"Other again"_s);
        QCOMPARE(view.loads(), 2);
        // Attended to throughout since, the tree is not asked for again.
        QCOMPARE(interface_of(view, other_path, device1).value(u"Name"_s).toString(), u"Other again"_s);
        QCOMPARE(view.loads(), 2);
    }

    void shouldAskAgainOnlyWhenBluetoothdCameBack()
    {
        BluezObjectView view;
        const QString device = sim->add_known_device(unit);
        QVERIFY(look(view).contains(QDBusObjectPath(device)));

        // Gone: the view holds nothing, and asking says why.
        QVERIFY(sim->launcher_command(u"stop-sim"_s));
        QTRY_VERIFY(QCoro::waitFor(view.look(std::chrono::seconds(5))).error.isValid());
        const QDBusError error = QCoro::waitFor(view.look(std::chrono::seconds(5))).error;
        QVERIFY2(error.type() == QDBusError::ServiceUnknown || error.name().endsWith(u"NameHasNoOwner"_s),
                 qPrintable(error.name()));

        // Back, knowing nothing of the device: asked for once more, then followed again.
        QVERIFY(sim->launcher_command(u"start-sim"_s));
        sim->add_adapter();
        QTRY_VERIFY(look(view).contains(QDBusObjectPath(u"/org/bluez/hci0"_s)));
        QVERIFY(!look(view).contains(QDBusObjectPath(device)));
        const int loads = view.loads();
        sim->add_known_device(unit);
        QTRY_VERIFY(look(view).contains(QDBusObjectPath(device)));
        QCOMPARE(view.loads(), loads);
    }
};

QTEST_MAIN(BluezViewTest)
#include "tst_bluez_view.moc"
