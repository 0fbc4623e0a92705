// SPDX-License-Identifier: MIT
// How this program's deliveries share one unit, with no bus: who hears a notification, the echo of a
// read, who releases the link, who is told it dropped, and the waits for a link being made or
// released and for a turn on a characteristic. BlueZ's announcements are played into the view's
// signals by hand.
#include "bluetooth/bluez/unit_connection.h"
#include "bluetooth/bluez/unit_connections.h"

#include <QCoro/QCoroTask>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString address = u"C0:FF:EE:00:00:0A"_s;
const QString device = u"/org/bluez/hci0/dev_C0_FF_EE_00_00_0A"_s;
const QString reply_uuid = u"0000ffe1-0000-1000-8000-00805f9b34fb"_s;
const QString reply_path = device + u"/service000a/char000b"_s;
const QString other_uuid = u"0000ffe2-0000-1000-8000-00805f9b34fb"_s;
const QString other_path = device + u"/service000a/char000d"_s;

// The unit's services as BlueZ exports them: one service with the reply characteristic and another.
ObjectMap unit_tree()
{
    ObjectMap objects;
    objects.insert(QDBusObjectPath(device), {{u"org.bluez.Device1"_s, {{u"Address"_s, address}}}});
    objects.insert(QDBusObjectPath(device + u"/service000a"_s),
                   {{u"org.bluez.GattService1"_s, {{u"UUID"_s, u"0000ffe0-0000-1000-8000-00805f9b34fb"_s}}}});
    objects.insert(QDBusObjectPath(reply_path),
                   {{u"org.bluez.GattCharacteristic1"_s,
                     {{u"UUID"_s, reply_uuid.toUpper()}, {u"Flags"_s, QStringList{u"read"_s, u"notify"_s}}}}});
    objects.insert(
        QDBusObjectPath(other_path),
        {{u"org.bluez.GattCharacteristic1"_s, {{u"UUID"_s, other_uuid}, {u"Flags"_s, QStringList{u"write"_s}}}}});
    return objects;
}

// Two seats on one unit, and what each heard, in one line: "A<1" a notification of 1 to A, "A last"
// or "A stays" what leave() answered, "A end"/"A keep" what stop_listening() answered, "A down" a
// drop told to A.
class Bench
{
public:
    Bench() : unit_(std::make_shared<UnitConnection>(view_, address))
    {
        unit_->set_device_path(device);
        unit_->read_tree(unit_tree());
        for (const QString &name : {u"A"_s, u"B"_s})
            unit_->join(seat(name), [this, name](UnitConnection::Down) { heard_ << name + u" down"_s; });
    }

    // Steps separated by ";", each "A listen", "A stop", "A leave", "A forget", "notify X",
    // "notify-other X" (a change of another characteristic), "notify-elsewhere X" (of another
    // device's characteristic), "read", "end read X" (a read that got X), "failed read", "down".
    QString play(const QString &script)
    {
        for (const QString &step : script.split(u';', Qt::SkipEmptyParts))
            play_step(step.trimmed());
        return heard_.join(u' ');
    }

private:
    UnitConnection::Seat seat(const QString &name) { return name == u"A"_s ? &a_ : &b_; }

    void notify(const QString &path, const QString &value)
    {
        Q_EMIT view_.properties_changed(path, u"org.bluez.GattCharacteristic1"_s, {{u"Value"_s, value.toUtf8()}}, {});
    }

    void play_step(const QString &step)
    {
        const QString who = step.section(u' ', 0, 0);
        const QString what = step.section(u' ', 1);
        if (what == u"listen"_s) {
            unit_->listen(reply_uuid, seat(who),
                          [this, who](const QByteArray &value) { heard_ << who + u'<' + QString::fromUtf8(value); });
        } else if (what == u"stop"_s) {
            heard_ << who + (unit_->stop_listening(reply_uuid, seat(who)) ? u" end"_s : u" keep"_s);
        } else if (what == u"leave"_s) {
            heard_ << who + (unit_->leave(seat(who)) ? u" last"_s : u" stays"_s);
        } else if (what == u"forget"_s) {
            unit_->forget(seat(who));
        } else if (who == u"notify"_s) {
            notify(reply_path, what);
        } else if (who == u"notify-other"_s) {
            notify(other_path, what);
        } else if (who == u"notify-elsewhere"_s) {
            notify(u"/org/bluez/hci0/dev_C0_FF_EE_00_00_0B/service000a/char000b"_s, what);
        } else if (who == u"read"_s) {
            unit_->begin_read(reply_uuid);
        } else if (who == u"end"_s) {
            unit_->end_read(reply_uuid, what.section(u' ', 1).toUtf8());
        } else if (who == u"failed"_s) {
            unit_->end_read(reply_uuid, std::nullopt);
        } else if (who == u"down"_s) {
            Q_EMIT view_.properties_changed(device, u"org.bluez.Device1"_s, {{u"Connected"_s, false}}, {});
        } else {
            QFAIL(qPrintable(u"unknown step "_s + step));
        }
    }

    BluezObjectView view_;
    std::shared_ptr<UnitConnection> unit_;
    int a_ = 0;
    int b_ = 0;
    QStringList heard_;
};

} // namespace

class UnitConnectionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Nothing here may need a bus: the system bus points nowhere.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/veldrix-no-bus");
    }

    void shouldShareTheUnitAsBlueZSharesItsOneLink_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("heard");

        QTest::newRow("a notification reaches the first listener, once")
            << u"A listen; B listen; notify 1"_s << u"A<1"_s;
        QTest::newRow("the second listener hears once the first has left")
            << u"A listen; B listen; A leave; notify 2"_s << u"A stays B<2"_s;
        QTest::newRow("a seat that listens again goes to the back")
            << u"A listen; B listen; A listen; notify 3"_s << u"B<3"_s;
        QTest::newRow("nobody listening: dropped, not kept for later") << u"notify 1; A listen; notify 2"_s << u"A<2"_s;
        QTest::newRow("another characteristic's change is no notification") << u"A listen; notify-other 1"_s << u""_s;
        QTest::newRow("another device's change is no notification") << u"A listen; notify-elsewhere 1"_s << u""_s;
        QTest::newRow("the echo of a read is dropped") << u"A listen; read; notify 5; end read 5"_s << u""_s;
        QTest::newRow("changes during a read come after it, in order, its echo left out")
            << u"A listen; read; notify 1; notify 5; notify 2; end read 5"_s << u"A<1 A<2"_s;
        QTest::newRow("a change equal to the value read is the echo once only")
            << u"A listen; read; notify 5; notify 5; end read 5"_s << u"A<5"_s;
        QTest::newRow("a failed read has no echo") << u"A listen; read; notify 5; failed read"_s << u"A<5"_s;
        QTest::newRow("reads side by side: held until the last ends")
            << u"A listen; read; read; notify 1; end read 9; notify 2; end read 8"_s << u"A<1 A<2"_s;
        QTest::newRow("changes held for a listener that left are gone")
            << u"A listen; read; notify 1; A leave; B listen; end read 9"_s << u"A stays"_s;
        QTest::newRow("the link is released by the last seat only") << u"A leave; B leave"_s << u"A stays B last"_s;
        QTest::newRow("a seat leaves once") << u"A leave; A leave; B leave"_s << u"A stays A stays B last"_s;
        QTest::newRow("the subscription ends with the last listener")
            << u"A listen; B listen; A stop; B stop"_s << u"A keep B end"_s;
        QTest::newRow("leaving ends a seat's listening")
            << u"A listen; B listen; A leave; B stop"_s << u"A stays B end"_s;
        QTest::newRow("a drop is told to every seat, one that left included")
            << u"A leave; down"_s << u"A stays A down B down"_s;
        QTest::newRow("a seat that is gone is not told") << u"A forget; down"_s << u"B down"_s;
    }

    void shouldShareTheUnitAsBlueZSharesItsOneLink()
    {
        QFETCH(QString, script);
        QFETCH(QString, heard);
        Bench bench;
        QCOMPARE(bench.play(script), heard);
    }

    // A link being made or released holds back the next opening until it settles or the wait runs out.
    void shouldWaitForALinkBeingMadeOrReleased_data()
    {
        QTest::addColumn<bool>("releasing");
        QTest::addColumn<bool>("settles");
        QTest::newRow("being made, then up") << false << true;
        QTest::newRow("being made, never settles") << false << false;
        QTest::newRow("being released, then down") << true << true;
        QTest::newRow("being released, never settles") << true << false;
    }

    void shouldWaitForALinkBeingMadeOrReleased()
    {
        QFETCH(bool, releasing);
        QFETCH(bool, settles);
        BluezObjectView view;
        UnitConnection unit(view, address);
        QVERIFY(QCoro::waitFor(unit.wait_settled(0ms)));
        releasing ? unit.releasing() : unit.connecting();
        QVERIFY(!QCoro::waitFor(unit.wait_settled(0ms)));
        bool ended = false;
        if (settles) {
            QTimer::singleShot(20ms, &view, [&] {
                ended = true;
                releasing ? unit.released() : unit.connected();
            });
        }
        // Settling ends the wait, not its limit; without it the limit does.
        const bool settled = QCoro::waitFor(unit.wait_settled(settles ? 60s : 50ms));
        QCOMPARE(settled, settles);
        QCOMPARE(ended, settles);
    }

    // Operations of two seats on one characteristic take turns; another characteristic is free.
    void shouldTakeTurnsOnACharacteristic()
    {
        BluezObjectView view;
        UnitConnection unit(view, address);
        QVERIFY(QCoro::waitFor(unit.take_turn(reply_uuid, 0ms)));
        QVERIFY(!QCoro::waitFor(unit.take_turn(reply_uuid.toUpper(), 20ms)));
        QVERIFY(QCoro::waitFor(unit.take_turn(other_uuid, 0ms)));
        bool ended = false;
        QTimer::singleShot(20ms, &view, [&] {
            ended = true;
            unit.end_turn(reply_uuid);
        });
        QVERIFY(QCoro::waitFor(unit.take_turn(reply_uuid, 60s)));
        QVERIFY(ended);
    }

    // One unit per address while anything uses it; a fresh one once nothing does.
    void shouldKeepOneUnitPerAddressWhileItIsUsed()
    {
        BluezObjectView view;
        UnitConnections units(view);
        std::shared_ptr<UnitConnection> first = units.of(address);
        QCOMPARE(units.of(address.toLower()).get(), first.get());
        QVERIFY(units.of(u"C0:FF:EE:00:00:0B"_s).get() != first.get());
        QCOMPARE(units.in_use(), 1);
        const std::weak_ptr<UnitConnection> gone = first;
        first.reset();
        QVERIFY(gone.expired());
        QCOMPARE(units.in_use(), 0);
        (void)units.of(address);
        QCOMPARE(units.in_use(), 0); // made and let go again
    }
};

QTEST_GUILESS_MAIN(UnitConnectionTest)
#include "tst_unit_connection.moc"
