// SPDX-License-Identifier: MIT
#include "bed_fixture.h"

#include "launcher.h"
#include "window_fixture.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QTest>

namespace {
const QString unit_service = QStringLiteral("org.veldrix.Bed");
const QString unit_interface = QStringLiteral("org.veldrix.Bed.Unit");
const QString connection_name = QStringLiteral("veldrix-bed-control");
// TCG boots in about 20 s on two cores; a loaded machine may take several times that.
constexpr int boot_limit_ms = 240000;
} // namespace

Bed::Bed()
{
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QElapsedTimer waited;
    waited.start();
    // The bed's btvirt is built once into this build folder (bed/build-btvirt.sh).
    auto environment = QProcessEnvironment::systemEnvironment();
    if (!environment.contains(QStringLiteral("BED_BTVIRT_DIR")))
        environment.insert(QStringLiteral("BED_BTVIRT_DIR"), QStringLiteral(VELDRIX_BED_BTVIRT_DIR));
    launcher_.setProcessEnvironment(environment);
    address_ = start_launcher(launcher_, QStringLiteral(VELDRIX_BED_DIR "/launch.py"), boot_limit_ms, failure_);
    if (address_.isEmpty())
        return;
    boot_seconds_ = waited.elapsed() / 1000.0;
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address_.toUtf8());
    bus_ = QDBusConnection::connectToBus(address_, connection_name);
}

Bed::~Bed()
{
    QDBusConnection::disconnectFromBus(connection_name);
    stop_launcher(launcher_, 20000);
}

QDBusMessage Bed::control(const QString &method, const QVariantList &args, int timeout_ms)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(unit_service, QStringLiteral("/unit"), unit_interface, method);
    message.setArguments(args);
    const QDBusMessage reply = bus_.call(message, QDBus::Block, timeout_ms);
    if (reply.type() == QDBusMessage::ErrorMessage)
        QTest::qFail(qPrintable(QStringLiteral("bed control %1 failed: %2").arg(method, reply.errorMessage())),
                     __FILE__, __LINE__);
    return reply;
}

bool Bed::wait_ready(int limit_ms)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < limit_ms) {
        QDBusMessage message = QDBusMessage::createMethodCall(unit_service, QStringLiteral("/unit"), unit_interface,
                                                              QStringLiteral("Ready"));
        const QDBusMessage reply = bus_.call(message, QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool())
            return true;
        QTest::qWait(200);
    }
    return false;
}

void Bed::reset()
{
    if (settings_changed_)
        restart_bluez();
    // The case before may have ended in the middle of anything: the unit first has to be up, and
    // then says what it had to put back.
    if (!wait_ready())
        fail_with_logs(QStringLiteral("the unit was not up before the reset"));
    const QStringList repairs = control(QStringLiteral("Reset")).arguments().value(0).toStringList();
    if (!repairs.isEmpty())
        qInfo("bed: the reset repaired: %s", qPrintable(repairs.join(QStringLiteral("; "))));
    if (!wait_ready())
        fail_with_logs(QStringLiteral("the unit was not up after the reset"));
}

void Bed::fail_with_logs(const QString &what)
{
    QTest::qFail(qPrintable(what + u'\n' + control(QStringLiteral("Logs")).arguments().value(0).toString()), __FILE__,
                 __LINE__);
}

void Bed::restart_bluez(const QVariantMap &settings)
{
    QMap<QString, QString> lines;
    for (auto it = settings.begin(); it != settings.end(); ++it)
        lines.insert(it.key(), it.value().toString());
    QDBusMessage message = QDBusMessage::createMethodCall(unit_service, QStringLiteral("/unit"), unit_interface,
                                                          QStringLiteral("RestartBluez"));
    message.setArguments({QVariant::fromValue(lines)});
    // The unit first waits for bluetoothd's links to go down (up to 30 s on a busy machine).
    const QDBusMessage reply = bus_.call(message, QDBus::Block, 60000);
    if (reply.type() == QDBusMessage::ErrorMessage)
        QTest::qFail(qPrintable(QStringLiteral("RestartBluez failed: ") + reply.errorMessage()), __FILE__, __LINE__);
    settings_changed_ = !settings.isEmpty();
    if (!wait_ready())
        fail_with_logs(QStringLiteral("the unit did not come back after bluetoothd restarted"));
}

QString Bed::unit_address()
{
    return control(QStringLiteral("Address")).arguments().value(0).toString();
}

QVersionNumber Bed::bluez_version()
{
    if (bluez_version_.isNull()) {
        const QString text = control(QStringLiteral("BluezVersion")).arguments().value(0).toString();
        bluez_version_ = QVersionNumber::fromString(text);
        if (bluez_version_.isNull())
            QTest::qFail(qPrintable(QStringLiteral("the bed's bluetoothd gave no version: \"%1\"").arg(text)), __FILE__,
                         __LINE__);
    }
    return bluez_version_;
}

QList<UnitWrite> Bed::received()
{
    QList<UnitWrite> writes;
    const QDBusMessage reply = control(QStringLiteral("Received"));
    const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        UnitWrite write;
        list.beginStructure();
        list >> write.value >> write.type >> write.time >> write.mtu;
        list.endStructure();
        writes.append(write);
    }
    list.endArray();
    return writes;
}

bool Bed::bluez_knows(const QString &address, const QString &adapter_name)
{
    const QString device = QStringLiteral("dev_") + QString(address).replace(u':', u'_');
    const QStringList adapters = adapter_name.isEmpty()
        ? QStringList{QStringLiteral("hci0"), QStringLiteral("hci1"), QStringLiteral("hci2")}
        : QStringList{adapter_name};
    for (const QString &adapter : adapters) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QStringLiteral("org.bluez"), QStringLiteral("/org/bluez/%1/%2").arg(adapter, device),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        message.setArguments({QStringLiteral("org.bluez.Device1"), QStringLiteral("Address")});
        if (bus_.call(message, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage)
            return true;
    }
    return false;
}

bool Bed::wait_forgotten(const QString &address, int limit_ms)
{
    // By the clock, not by counting waits: each look is a call to the guest.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < limit_ms) {
        if (!bluez_knows(address))
            return true;
        QTest::qWait(200);
    }
    return false;
}

void BedTest::initTestCase()
{
    // The bed's controllers report the unit's strength: a delivery takes the row a scan listed.
    set_rows_added_by_hand(false);
    bed = std::make_unique<Bed>();
    QVERIFY2(bed->running(), qPrintable(bed->failure()));
    qInfo("bed: up in %.1f s, bluetoothd %s", bed->boot_seconds(), qPrintable(bed->bluez_version().toString()));
}

void BedTest::init()
{
    bed->reset();
}

void BedTest::cleanupTestCase()
{
    bed.reset();
}
