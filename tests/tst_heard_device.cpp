// SPDX-License-Identifier: MIT
// How a scan reads BlueZ's Device1 properties, with no bus: which objects count as heard, and the
// address, names and strength each lists.
#include "bluetooth/bluez/heard_device.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A null name or an invalid rssi leaves its key out of the map instead of storing an empty value,
// so passing {} for either stands for a property BlueZ does not hold. The address is the same for
// every device built here.
QVariantMap device(const QString &alias, const QString &name, const QVariant &rssi)
{
    QVariantMap properties{{u"Address"_s, u"C0:FF:EE:00:00:0A"_s}, {u"Alias"_s, alias}};
    if (!name.isNull())
        properties.insert(u"Name"_s, name);
    // BlueZ sends RSSI as a signed 16-bit integer, so the int a row passes is stored as qint16 to
    // give the reader the type it meets on the bus.
    if (rssi.isValid())
        properties.insert(u"RSSI"_s, QVariant::fromValue<qint16>(rssi.value<qint16>()));
    return properties;
}

} // namespace

// QtTest runs each test once per row of the slot with the same name plus _data, so the two names
// must change together.
class HeardDeviceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldCountADeviceHeardOnlyWhileBlueZHoldsAStrength_data()
    {
        QTest::addColumn<QVariantMap>("properties");
        QTest::addColumn<bool>("heard");
        QTest::newRow("heard now") << device(u"VELDRIX A1"_s, u"VELDRIX A1"_s, -60) << true;
        // A positive strength and a missing Name must still count: the presence of RSSI decides,
        // not its sign.
        QTest::newRow("heard at the strongest a radio reports") << device(u"VELDRIX A1"_s, {}, 20) << true;
        QTest::newRow("known from before, no strength yet") << device(u"VELDRIX A1"_s, u"VELDRIX A1"_s, {}) << false;
        QTest::newRow("gone") << QVariantMap{} << false;
    }

    void shouldCountADeviceHeardOnlyWhileBlueZHoldsAStrength()
    {
        QFETCH(QVariantMap, properties);
        QFETCH(bool, heard);
        QCOMPARE(is_heard(properties), heard);
    }

    void shouldListWhatBlueZHoldsWhenTheScanEnds_data()
    {
        QTest::addColumn<QVariantMap>("now");
        QTest::addColumn<QVariantMap>("last");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("advertised");
        QTest::addColumn<int>("rssi");
        const QVariantMap heard = device(u"VELDRIX A1"_s, u"VELDRIX A1"_s, -60);
        QTest::newRow("as heard") << heard << heard << u"VELDRIX A1"_s << u"VELDRIX A1"_s << -60;
        // Both maps hold a strength, and the newer one wins: -41 is listed, not -60.
        QTest::newRow("stronger since") << device(u"VELDRIX A1"_s, u"VELDRIX A1"_s, -41) << heard << u"VELDRIX A1"_s
                                        << u"VELDRIX A1"_s << -41;
        QTest::newRow("its name came after its strength")
            << device(u"Hall 2"_s, u"Hall 2"_s, -60) << device(u"C0-FF-EE-00-00-0A"_s, {}, -60) << u"Hall 2"_s
            << u"Hall 2"_s << -60;
        // The listed name follows Alias and the advertised one follows Name, so the two may
        // differ.
        QTest::newRow("renamed by the user, advertises another")
            << device(u"Stage left"_s, u"VELDRIX A1"_s, -60) << heard << u"Stage left"_s << u"VELDRIX A1"_s << -60;
        // BlueZ's alias for a device without a name, in either case.
        QTest::newRow("no name: the address with dashes")
            << device(u"C0-FF-EE-00-00-0A"_s, {}, -60) << device(u"C0-FF-EE-00-00-0A"_s, {}, -60) << QString()
            << QString() << -60;
        // Address is in upper case here, so the alias has to be matched against it without regard
        // to case.
        QTest::newRow("no name: the address with dashes, lower case")
            << device(u"c0-ff-ee-00-00-0a"_s, {}, -60) << device(u"c0-ff-ee-00-00-0a"_s, {}, -60) << QString()
            << QString() << -60;
        // Only RSSI is missing from now, so the strength falls back to the -60 in last.
        QTest::newRow("strength dropped before the end")
            << device(u"VELDRIX A1"_s, u"VELDRIX A1"_s, {}) << heard << u"VELDRIX A1"_s << u"VELDRIX A1"_s << -60;
        // With now empty, everything comes from last, the address included.
        QTest::newRow("dropped by BlueZ before the end")
            << QVariantMap{} << heard << u"VELDRIX A1"_s << u"VELDRIX A1"_s << -60;
    }

    void shouldListWhatBlueZHoldsWhenTheScanEnds()
    {
        QFETCH(QVariantMap, now);
        QFETCH(QVariantMap, last);
        QFETCH(QString, name);
        QFETCH(QString, advertised);
        QFETCH(int, rssi);
        const DiscoveredDevice listed = heard_device(now, last);
        // No column is needed for the address, as device() gives every row the same one.
        QCOMPARE(listed.address, u"C0:FF:EE:00:00:0A"_s);
        QCOMPARE(listed.name, name);
        QCOMPARE(listed.advertised_name, advertised);
        QCOMPARE(listed.rssi, rssi);
    }
};

QTEST_GUILESS_MAIN(HeardDeviceTest)
#include "tst_heard_device.moc"
