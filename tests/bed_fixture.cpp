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
    QDBusMessage reply;
    const QString failed = try_control(method, args, timeout_ms, &reply);
    if (!failed.isEmpty())
        QTest::qFail(qPrintable(failed), __FILE__, __LINE__);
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

QString Bed::try_control(const QString &method, const QVariantList &args, int timeout_ms, QDBusMessage *reply)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(unit_service, QStringLiteral("/unit"), unit_interface, method);
    message.setArguments(args);
    const QDBusMessage answer = bus_.call(message, QDBus::Block, timeout_ms);
    if (reply != nullptr)
        *reply = answer;
    if (answer.type() == QDBusMessage::ReplyMessage)
        return {};
    const QString error = answer.errorMessage().isEmpty() ? answer.errorName() : answer.errorMessage();
    return QStringLiteral("bed control %1 failed: %2")
        .arg(method, error.isEmpty() ? QStringLiteral("no answer") : error);
}

QString Bed::put_back()
{
    if (settings_changed_) {
        const QString failed = restart({});
        if (!failed.isEmpty())
            return failed;
    }
    // The case before may have ended in the middle of anything: the unit first has to be up, and
    // then says what it had to put back.
    if (!wait_ready())
        return QStringLiteral("the unit was not up before the reset");
    QDBusMessage reply;
    // A reset that switches the unit's controller off and on takes a few seconds more.
    const QString failed = try_control(QStringLiteral("Reset"), {}, 60000, &reply);
    if (!failed.isEmpty())
        return failed;
    const QStringList repairs = reply.arguments().value(0).toStringList();
    if (!repairs.isEmpty())
        qInfo("bed: the reset repaired: %s", qPrintable(repairs.join(QStringLiteral("; "))));
    if (!wait_ready())
        return QStringLiteral("the unit was not up after the reset");
    return {};
}

QString Bed::reset()
{
    const QString failed = put_back();
    if (failed.isEmpty())
        return {};
    QString why = failed + u'\n' + logs();
    // Whatever the unit could not leave by itself goes with bluetoothd: restarted with Debian's
    // settings and what it stored forgotten, as after boot, the unit reset anew.
    qWarning("bed: %s; restarting bluetoothd for the next case", qPrintable(failed));
    settings_changed_ = true;
    const QString again = put_back();
    if (again.isEmpty())
        why += QStringLiteral("\nbed: brought back for the next case (bluetoothd restarted, the unit reset anew)");
    else
        why += QStringLiteral("\nbed: not brought back (bluetoothd restarted): ") + again;
    return why;
}

QString Bed::logs()
{
    QDBusMessage reply;
    const QString failed = try_control(QStringLiteral("Logs"), {}, 30000, &reply);
    return failed.isEmpty() ? reply.arguments().value(0).toString() : failed;
}

void Bed::fail_with_logs(const QString &what)
{
    QTest::qFail(qPrintable(what + u'\n' + logs()), __FILE__, __LINE__);
}

QString Bed::restart(const QVariantMap &settings)
{
    QMap<QString, QString> lines;
    for (auto it = settings.begin(); it != settings.end(); ++it)
        lines.insert(it.key(), it.value().toString());
    // The unit first waits for bluetoothd's links to go down (up to 30 s on a busy machine).
    const QString failed = try_control(QStringLiteral("RestartBluez"), {QVariant::fromValue(lines)}, 60000);
    if (!failed.isEmpty())
        return failed;
    settings_changed_ = !settings.isEmpty();
    if (!wait_ready())
        return QStringLiteral("the unit did not come back after bluetoothd restarted");
    return {};
}

void Bed::restart_bluez(const QVariantMap &settings)
{
    const QString failed = restart(settings);
    if (!failed.isEmpty())
        fail_with_logs(failed);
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

QString Bed::power_on_refusal(const QString &adapter)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.bluez"), adapter, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    message.setArguments(
        {QStringLiteral("org.bluez.Adapter1"), QStringLiteral("Powered"), QVariant::fromValue(QDBusVariant(true))});
    const QDBusMessage reply = bus_.call(message, QDBus::Block, 15000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return {};
    return reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
}

bool Bed::wait_known(const QString &address, int limit_ms)
{
    return wait_knowing(address, true, limit_ms);
}

bool Bed::wait_forgotten(const QString &address, int limit_ms)
{
    return wait_knowing(address, false, limit_ms);
}

bool Bed::wait_knowing(const QString &address, bool known, int limit_ms)
{
    // By the clock, not by counting waits: each look is a call to the guest.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < limit_ms) {
        if (bluez_knows(address) == known)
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
    const QString failed = bed->reset();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
}

void BedTest::cleanupTestCase()
{
    bed.reset();
}
