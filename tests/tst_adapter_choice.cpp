// SPDX-License-Identifier: MIT
// Which adapter a scan and a delivery go through when this computer has several, with no bus: the
// first powered one in the order of their numbers, the one that heard the unit for a delivery, and
// the first when none is on.
#include "bluetooth/bluez/adapter_choice.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString unit = u"C0:FF:EE:00:00:0A"_s;

// BlueZ's tree with adapters given as "hci0:on", "hci1:off", and the unit held under those named
// in `holding`.
ObjectMap tree(const QStringList &adapters, const QStringList &holding = {})
{
    ObjectMap objects;
    objects.insert(QDBusObjectPath(u"/org/bluez"_s), {{u"org.bluez.AgentManager1"_s, {}}});
    for (const QString &adapter : adapters) {
        const QString name = adapter.section(u':', 0, 0);
        const QString path = u"/org/bluez/"_s + name;
        objects.insert(QDBusObjectPath(path),
                       {{u"org.bluez.Adapter1"_s, {{u"Powered"_s, adapter.section(u':', 1) == u"on"_s}}}});
        if (holding.contains(name))
            objects.insert(QDBusObjectPath(path + u"/dev_C0_FF_EE_00_00_0A"_s),
                           {{u"org.bluez.Device1"_s, {{u"Address"_s, unit}}}});
    }
    return objects;
}

} // namespace

class AdapterChoiceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldScanThroughTheFirstAdapterThatIsOn_data()
    {
        QTest::addColumn<QStringList>("adapters");
        QTest::addColumn<QString>("used");
        QTest::newRow("off + on") << QStringList{u"hci0:off"_s, u"hci1:on"_s} << u"/org/bluez/hci1"_s;
        QTest::newRow("on + off") << QStringList{u"hci0:on"_s, u"hci1:off"_s} << u"/org/bluez/hci0"_s;
        QTest::newRow("two on: the first") << QStringList{u"hci0:on"_s, u"hci1:on"_s} << u"/org/bluez/hci0"_s;
        // The first is the one the question offers to switch on.
        QTest::newRow("none on: the first") << QStringList{u"hci0:off"_s, u"hci1:off"_s} << u"/org/bluez/hci0"_s;
        // By number, not by the path's text, where "hci10" comes before "hci2".
        QTest::newRow("hci2 + hci10, both on") << QStringList{u"hci2:on"_s, u"hci10:on"_s} << u"/org/bluez/hci2"_s;
        QTest::newRow("hci2 off + hci10 on") << QStringList{u"hci2:off"_s, u"hci10:on"_s} << u"/org/bluez/hci10"_s;
        QTest::newRow("hci2 + hci10, none on") << QStringList{u"hci10:off"_s, u"hci2:off"_s} << u"/org/bluez/hci2"_s;
        QTest::newRow("one, off") << QStringList{u"hci3:off"_s} << u"/org/bluez/hci3"_s;
        QTest::newRow("no adapter") << QStringList{} << QString();
    }

    void shouldScanThroughTheFirstAdapterThatIsOn()
    {
        QFETCH(QStringList, adapters);
        QFETCH(QString, used);
        QCOMPARE(adapter_to_use(tree(adapters)), used);
    }

    void shouldDeliverThroughTheAdapterThatHeardTheUnit_data()
    {
        QTest::addColumn<QStringList>("adapters");
        QTest::addColumn<QStringList>("holding");
        QTest::addColumn<QString>("used");
        QTest::newRow("heard by the second, both on")
            << QStringList{u"hci0:on"_s, u"hci1:on"_s} << QStringList{u"hci1"_s} << u"/org/bluez/hci1"_s;
        QTest::newRow("heard by both: the first")
            << QStringList{u"hci0:on"_s, u"hci1:on"_s} << QStringList{u"hci0"_s, u"hci1"_s} << u"/org/bluez/hci0"_s;
        // Switched off since it heard the unit: the one that is on looks for it.
        QTest::newRow("heard by one switched off since")
            << QStringList{u"hci0:off"_s, u"hci1:on"_s} << QStringList{u"hci0"_s} << u"/org/bluez/hci1"_s;
        QTest::newRow("held by none") << QStringList{u"hci0:off"_s, u"hci1:on"_s} << QStringList{}
                                      << u"/org/bluez/hci1"_s;
        QTest::newRow("none on") << QStringList{u"hci0:off"_s, u"hci1:off"_s} << QStringList{u"hci1"_s}
                                 << u"/org/bluez/hci0"_s;
    }

    void shouldDeliverThroughTheAdapterThatHeardTheUnit()
    {
        QFETCH(QStringList, adapters);
        QFETCH(QStringList, holding);
        QFETCH(QString, used);
        QCOMPARE(adapter_for_device(tree(adapters, holding), unit), used);
    }
};

QTEST_GUILESS_MAIN(AdapterChoiceTest)
#include "tst_adapter_choice.moc"
