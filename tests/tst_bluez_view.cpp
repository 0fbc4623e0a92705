// SPDX-License-Identifier: MIT
// The program's view of BlueZ's objects against the simulated BlueZ: asked for once, then kept
// current by BlueZ's signals alone, and asked for again only when bluetoothd came back.
#include "bluetooth/bluez/object_view.h"
#include "sim_fixture.h"

#include <QCoro/QCoroTask>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString unit = u"00:AA:01:02:00:0A"_s;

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
