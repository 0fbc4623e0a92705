#include "bed_fixture.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QElapsedTimer>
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
    launcher_.setProgram(QStringLiteral("/usr/bin/python3"));
    launcher_.setArguments({QStringLiteral(VELDRIX_BED_DIR "/launch.py")});
    launcher_.setProcessChannelMode(QProcess::SeparateChannels);
    launcher_.setReadChannel(QProcess::StandardOutput);
    launcher_.start();
    if (!launcher_.waitForStarted(10000)) {
        failure_ = QStringLiteral("cannot start the bed: ") + launcher_.errorString();
        return;
    }
    while (address_.isEmpty() && waited.elapsed() < boot_limit_ms) {
        if (!launcher_.canReadLine() && !launcher_.waitForReadyRead(1000)) {
            if (launcher_.state() == QProcess::NotRunning)
                break;
            continue;
        }
        while (launcher_.canReadLine()) {
            const QString line = QString::fromUtf8(launcher_.readLine()).trimmed();
            if (line.startsWith(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=")))
                address_ = line.section(u'=', 1);
        }
    }
    if (address_.isEmpty()) {
        failure_ = QStringLiteral("the bed did not come up: ") + QString::fromUtf8(launcher_.readAllStandardError());
        return;
    }
    boot_seconds_ = waited.elapsed() / 1000.0;
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address_.toUtf8());
    qputenv("BLUETOOTH_FORCE_DBUS_LE_VERSION", "5.66");
    bus_ = QDBusConnection::connectToBus(address_, connection_name);
}

Bed::~Bed()
{
    QDBusConnection::disconnectFromBus(connection_name);
    if (launcher_.state() != QProcess::NotRunning) {
        // The launcher stops the guest when its standard input closes.
        launcher_.closeWriteChannel();
        if (!launcher_.waitForFinished(20000)) {
            launcher_.terminate();
            if (!launcher_.waitForFinished(10000))
                launcher_.kill();
        }
    }
}

QDBusMessage Bed::control(const QString &method, const QVariantList &args, int timeout_ms)
{
    QDBusMessage message = QDBusMessage::createMethodCall(unit_service, QStringLiteral("/unit"), unit_interface, method);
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
        QDBusMessage message =
            QDBusMessage::createMethodCall(unit_service, QStringLiteral("/unit"), unit_interface, QStringLiteral("Ready"));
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
    control(QStringLiteral("Reset"));
}

void Bed::restart_bluez(const QVariantMap &settings)
{
    QMap<QString, QString> lines;
    for (auto it = settings.begin(); it != settings.end(); ++it)
        lines.insert(it.key(), it.value().toString());
    QDBusMessage message =
        QDBusMessage::createMethodCall(unit_service, QStringLiteral("/unit"), unit_interface, QStringLiteral("RestartBluez"));
    message.setArguments({QVariant::fromValue(lines)});
    const QDBusMessage reply = bus_.call(message, QDBus::Block, 30000);
    if (reply.type() == QDBusMessage::ErrorMessage)
        QTest::qFail(qPrintable(QStringLiteral("RestartBluez failed: ") + reply.errorMessage()), __FILE__, __LINE__);
    settings_changed_ = !settings.isEmpty();
    if (!wait_ready())
        QTest::qFail(qPrintable(QStringLiteral("the unit did not come back after bluetoothd restarted\n") +
                                control(QStringLiteral("Logs")).arguments().value(0).toString()),
                     __FILE__, __LINE__);
}

QString Bed::unit_address()
{
    return control(QStringLiteral("Address")).arguments().value(0).toString();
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

bool Bed::bluez_knows(const QString &address)
{
    const QString device = QStringLiteral("dev_") + QString(address).replace(u':', u'_');
    for (const char *adapter : {"hci0", "hci1"}) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QStringLiteral("org.bluez"), QStringLiteral("/org/bluez/%1/%2").arg(QLatin1String(adapter), device),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        message.setArguments({QStringLiteral("org.bluez.Device1"), QStringLiteral("Address")});
        if (bus_.call(message, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage)
            return true;
    }
    return false;
}

void BedTest::initTestCase()
{
    bed = std::make_unique<Bed>();
    QVERIFY2(bed->running(), qPrintable(bed->failure()));
    qInfo("bed: up in %.1f s", bed->boot_seconds());
}

void BedTest::init()
{
    bed->reset();
}

void BedTest::cleanupTestCase()
{
    bed.reset();
}
