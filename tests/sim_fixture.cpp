// SPDX-License-Identifier: MIT
#include "sim_fixture.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QTest>
#include <unistd.h>
#include <utility>

namespace {
// Drives a simulated BlueZ over a D-Bus connection of its own, apart from the one the tested code
// uses. The constructor starts the launcher and publishes the bus address; after that, set-up
// calls go through control(), which fails the test on an error reply, while look-ups call the bus
// directly and turn errors into empty, false or missing values. Replies with nested types are
// unpacked by hand, in the order of their signature. The test base class keeps one simulator for
// all its tests and brings it back to a known state before each.
const QString mock_interface = QStringLiteral("org.bluez.Mock");

// An `av` of call arguments, with byte arrays and option maps unpacked.
QVariantList read_args(const QDBusArgument &list)
{
    QVariantList args;
    list.beginArray();
    while (!list.atEnd()) {
        QDBusVariant value;
        list >> value;
        QVariant v = value.variant();
        // Qt leaves containers inside a variant undecoded, as another QDBusArgument, which a test
        // could not compare with plain values. The signature picks the type to unpack; a container
        // of another signature is passed on as it came.
        if (v.canConvert<QDBusArgument>()) {
            const QDBusArgument inner = v.value<QDBusArgument>();
            if (inner.currentSignature() == QStringLiteral("ay")) {
                QByteArray bytes;
                inner >> bytes;
                v = bytes;
            } else if (inner.currentSignature() == QStringLiteral("a{sv}")) {
                QVariantMap map;
                inner >> map;
                v = map;
            }
        }
        args.append(v);
    }
    list.endArray();
    return args;
}
} // namespace

Simulator::Simulator()
{
    address_ = start_launcher(launcher_, QStringLiteral(VELDRIX_SIM_DIR "/launch.py"), 30000, failure_);
    if (address_.isEmpty())
        return;
    // Must be set before Qt first opens the system bus, since the variable is read at that moment;
    // a later change would not move an open connection.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address_.toUtf8());
    // The connection has a private name, so its traffic and match rules stay apart from those of
    // Qt's shared system bus connection.
    bus_ = QDBusConnection::connectToBus(address_, QStringLiteral("veldrix-test-control"));
    // The simulator's standard error comes through the launcher; it is kept for a test that fails.
    QObject::connect(&launcher_, &QProcess::readyReadStandardError, &launcher_,
                     [this] { stderr_ += launcher_.readAllStandardError(); });
}

// Reads the process once more before handing over the buffer, because the readyRead handler may
// not have run yet for the newest output. The exchange leaves the buffer empty, so the same text
// is not reported twice.
QByteArray Simulator::take_stderr()
{
    stderr_ += launcher_.readAllStandardError();
    return std::exchange(stderr_, {});
}

Simulator::~Simulator()
{
    // The connection is given up while the bus still runs; stopping the launcher first would cut
    // it from the other side.
    QDBusConnection::disconnectFromBus(QStringLiteral("veldrix-test-control"));
    stop_launcher(launcher_, 10000);
}

QDBusMessage Simulator::control(const QString &method, const QVariantList &args)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), QStringLiteral("/"), mock_interface, method);
    message.setArguments(args);
    const QDBusMessage reply = bus_.call(message, QDBus::Block, 30000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const QString failure =
            QStringLiteral("simulator call %1 failed: %2: %3").arg(method, reply.errorName(), reply.errorMessage());
        // qFail marks the test as failed but does not leave this function or the test. The error
        // reply is still returned, so callers that read arguments check the reply type first.
        QTest::qFail(qPrintable(failure), __FILE__, __LINE__);
    }
    return reply;
}

void Simulator::reset()
{
    // BlueZ's device cache as bluetoothd keeps it (30 s); tests that need it sooner shorten it.
    control(QStringLiteral("Reset"));
}

void Simulator::add_adapter(const QString &name)
{
    control(QStringLiteral("AddAdapter"), {name, QStringLiteral("veldrix-test")});
}

// The strength is sent as a 16-bit integer, D-Bus type `n`, the type BlueZ uses for RSSI; a plain
// int would be marshalled as `i`.
QString Simulator::add_device(const QString &address, const QString &name, int rssi, const QString &profile)
{
    const QDBusMessage reply =
        control(QStringLiteral("AddLeDevice"),
                {QStringLiteral("hci0"), address, name, QVariant::fromValue(qint16(rssi)), profile});
    return device_path(address);
}

// The name is made from the last two characters of the address: one ending in "0A" becomes "Unit
// 0A". The device has to be added before it can be marked as known.
QString Simulator::add_known_device(const QString &address, const QString &profile, int rssi)
{
    add_device(address, QStringLiteral("Unit ") + address.right(2), rssi, profile);
    control(QStringLiteral("MakeDeviceKnown"), {address});
    return device_path(address);
}

QList<SimCall> Simulator::call_log()
{
    const QDBusMessage reply = control(QStringLiteral("GetCallLog"));
    QList<SimCall> out;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return out;
    // a(dossav)
    const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        SimCall call;
        QDBusObjectPath path;
        QString interface;
        // Fields are read strictly in signature order: time, object path, interface, method, then
        // the arguments. The interface is read just to move past it, as SimCall has no place for
        // it.
        list.beginStructure();
        list >> call.timestamp >> path >> interface >> call.method;
        call.path = path.path();
        call.args = read_args(list);
        list.endStructure();
        out.append(call);
    }
    list.endArray();
    return out;
}

void Simulator::set_fault(const QString &address, const QString &step, const QString &error_name,
                          const QString &message)
{
    control(QStringLiteral("SetFault"), {address, step, error_name, message});
}

// For example, C0:FF:EE:00:00:0A on hci0 gives /org/bluez/hci0/dev_C0_FF_EE_00_00_0A, since a
// colon is not allowed in an object path.
QString Simulator::device_path(const QString &address, const QString &adapter)
{
    QString path = QStringLiteral("/org/bluez/%1/dev_%2").arg(adapter, address);
    return path.replace(u':', u'_');
}

QString Simulator::characteristic_path(const QString &address, const QString &uuid)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), QStringLiteral("/"),
                                                          QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                          QStringLiteral("GetManagedObjects"));
    const QDBusMessage reply = bus_.call(message);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // The closing slash limits the match to objects below the device and leaves out the device
    // itself.
    const QString prefix = device_path(address) + u'/';
    // a{oa{sa{sv}}}, walked by hand to avoid registering the nested types.
    const QDBusArgument objects = reply.arguments().constFirst().value<QDBusArgument>();
    objects.beginMap();
    QString found;
    while (!objects.atEnd()) {
        objects.beginMapEntry();
        QDBusObjectPath path;
        objects >> path;
        objects.beginMap();
        // The same QDBusArgument serves both levels, so atEnd() refers to the innermost open map.
        // Each begin needs its matching end, or the outer loop would go on from the wrong place.
        while (!objects.atEnd()) {
            objects.beginMapEntry();
            QString interface;
            QVariantMap properties;
            objects >> interface >> properties;
            objects.endMapEntry();
            // The first match is kept, but the walk goes on to the end so that the maps are closed
            // in order.
            if (found.isEmpty() && interface == QStringLiteral("org.bluez.GattCharacteristic1")
                && path.path().startsWith(prefix)
                && properties.value(QStringLiteral("UUID")).toString().compare(uuid, Qt::CaseInsensitive) == 0)
                found = path.path();
        }
        objects.endMap();
        objects.endMapEntry();
    }
    objects.endMap();
    return found;
}

// Asks the mock object at `path` for its own log. The reply does not name the object, so the path
// is filled in here, and its integer stamp becomes a double to fit SimCall.
QList<SimCall> Simulator::calls(const QString &path)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.bluez"), path, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetCalls"));
    const QDBusMessage reply = bus_.call(message);
    QList<SimCall> out;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return out;
    // a(tsav)
    const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        SimCall call;
        quint64 stamp = 0;
        list.beginStructure();
        list >> stamp >> call.method;
        call.args = read_args(list);
        list.endStructure();
        call.path = path;
        call.timestamp = double(stamp);
        out.append(call);
    }
    list.endArray();
    return out;
}

QList<SimCall> Simulator::calls(const QString &path, const QString &method)
{
    QList<SimCall> out;
    for (const SimCall &call : calls(path)) {
        if (call.method == method)
            out.append(call);
    }
    return out;
}

bool Simulator::launcher_command(const QString &command)
{
    // The newline ends the command. The answer comes back on the same standard output that carried
    // the bus address at start-up.
    launcher_.write(command.toUtf8() + '\n');
    QElapsedTimer waited;
    waited.start();
    // Stopping takes up to 5 s, starting up to 20 s (see launch.py); the event loop runs meanwhile,
    // so the window goes on with its work.
    while (waited.elapsed() < 60000) {
        // Lines that are neither "ok" nor an error are skipped, so other output does not pass for
        // the answer.
        while (launcher_.canReadLine()) {
            const QString line = QString::fromUtf8(launcher_.readLine()).trimmed();
            if (line == QStringLiteral("ok"))
                return true;
            if (line.startsWith(QStringLiteral("error")) || launcher_.state() == QProcess::NotRunning) {
                qWarning("launcher: %s", qPrintable(line));
                return false;
            }
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // This short wait keeps the loop from spinning when no events are pending, and returns
        // early when output arrives.
        launcher_.waitForReadyRead(20);
    }
    qWarning("launcher: no answer to %s", qPrintable(command));
    return false;
}

// The question goes to the bus daemon, not to BlueZ, so it gets an answer while the simulator is
// stopped.
bool Simulator::bluez_running()
{
    return bus_.interface()->isServiceRegistered(QStringLiteral("org.bluez")).value();
}

// Reads a property that a Device1 object has, so success proves the object exists. An error of
// another kind, such as org.bluez being off the bus, also counts as false.
bool Simulator::bluez_holds(const QString &address)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), device_path(address),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    message.setArguments({QStringLiteral("org.bluez.Device1"), QStringLiteral("Address")});
    return bus_.call(message).type() == QDBusMessage::ReplyMessage;
}

// A missing object, a missing property and a failed call all end as nullopt; callers cannot tell
// them apart.
std::optional<QVariant> Simulator::device_property(const QString &address, const QString &name)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), device_path(address),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    message.setArguments({QStringLiteral("org.bluez.Device1"), name});
    const QDBusMessage reply = bus_.call(message);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    // Properties.Get wraps its result in a variant, which is taken off here so that callers get
    // the plain value.
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

bool Simulator::device_connected(const QString &address)
{
    return device_property(address, QStringLiteral("Connected")).value_or(false).toBool();
}

std::optional<int> Simulator::device_rssi(const QString &address)
{
    const std::optional<QVariant> rssi = device_property(address, QStringLiteral("RSSI"));
    // Checked before converting, because toInt() on a missing value would give 0, which reads like
    // a real strength.
    if (!rssi)
        return std::nullopt;
    return rssi->toInt();
}

QString Simulator::device_name(const QString &address)
{
    return device_property(address, QStringLiteral("Name")).value_or(QVariant()).toString();
}

// Bypasses control() on purpose of the result: an error reply here becomes false and does not fail
// the test.
bool Simulator::emit_notification(const QString &address, const QString &uuid, const QByteArray &value)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), QStringLiteral("/"),
                                                          mock_interface, QStringLiteral("EmitNotification"));
    message.setArguments({address, uuid, value});
    return bus_.call(message, QDBus::Block, 30000).type() == QDBusMessage::ReplyMessage;
}

int Simulator::notifications_sent(const QString &address)
{
    const QDBusMessage reply = control(QStringLiteral("NotificationsSent"), {address});
    // -1 keeps a failed call distinct from a device that has sent nothing; control() has already
    // failed the test on an error reply.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return -1;
    return reply.arguments().constFirst().toInt();
}

// Works in two passes: first the bus names owned by this process are found by comparing process
// ids, then the rules of those names are picked from the bus's table.
QStringList Simulator::match_rules_of_this_process()
{
    const QString daemon = QStringLiteral("org.freedesktop.DBus");
    const QString daemon_path = QStringLiteral("/org/freedesktop/DBus");
    QDBusMessage list = QDBusMessage::createMethodCall(daemon, daemon_path, daemon, QStringLiteral("ListNames"));
    const QDBusMessage names = bus_.call(list);
    QStringList mine;
    if (names.type() == QDBusMessage::ReplyMessage && !names.arguments().isEmpty()) {
        for (const QString &name : names.arguments().constFirst().toStringList()) {
            // Unique names start with ':'. Well-known names are skipped because they are aliases
            // of a connection already listed, and the fixture's own connection is left out.
            if (!name.startsWith(u':') || name == bus_.baseService())
                continue;
            QDBusMessage pid = QDBusMessage::createMethodCall(daemon, daemon_path, daemon,
                                                              QStringLiteral("GetConnectionUnixProcessID"));
            pid.setArguments({name});
            const QDBusMessage owner = bus_.call(pid);
            // A connection can close between the listing and this question; its error reply then
            // simply drops it from the list.
            if (owner.type() == QDBusMessage::ReplyMessage
                && owner.arguments().constFirst().toUInt() == uint(::getpid()))
                mine.append(name);
        }
    }
    QDBusMessage stats = QDBusMessage::createMethodCall(
        daemon, daemon_path, QStringLiteral("org.freedesktop.DBus.Debug.Stats"), QStringLiteral("GetAllMatchRules"));
    const QDBusMessage reply = bus_.call(stats);
    QStringList rules;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qWarning("the bus has no statistics: %s", qPrintable(reply.errorMessage()));
        // A marker entry is returned so that missing statistics cannot be taken for a process
        // without rules.
        return {QStringLiteral("<no statistics>")};
    }
    // a{sas}
    const QDBusArgument map = reply.arguments().constFirst().value<QDBusArgument>();
    map.beginMap();
    while (!map.atEnd()) {
        QString name;
        QStringList connection_rules;
        map.beginMapEntry();
        map >> name >> connection_rules;
        map.endMapEntry();
        if (mine.contains(name))
            rules += connection_rules;
    }
    map.endMap();
    // The order of the reply is not something to rely on; sorted lists can be compared before and
    // after an action.
    rules.sort();
    return rules;
}

// The prefix is compared as plain text, so a device's path also selects calls on the services and
// characteristics below it.
QList<SimCall> calls_named(const QList<SimCall> &log, const QString &method, const QString &path_prefix)
{
    QList<SimCall> out;
    for (const SimCall &call : log) {
        if (call.method == method && call.path.startsWith(path_prefix))
            out.append(call);
    }
    return out;
}

void SimulatorTest::initTestCase()
{
    sim = std::make_unique<Simulator>();
    QVERIFY2(sim->running(), qPrintable(sim->failure()));
}

void SimulatorTest::init()
{
    (void)sim->take_stderr();
    sim->reset();
    sim->add_adapter();
    // Cleared last, so calls recorded while setting up do not show in the test's own log.
    sim->control(QStringLiteral("ClearCallLog"));
}

// The buffer is emptied after passing tests too, so a later failure does not show their output.
void SimulatorTest::cleanup()
{
    // A test that failed shows what the simulator said meanwhile (a traceback, say).
    const QByteArray said = sim->take_stderr();
    if (QTest::currentTestFailed() && !said.isEmpty())
        qWarning("the simulator's standard error:\n%s", said.constData());
}

void SimulatorTest::cleanupTestCase()
{
    // Destroys the simulator here, which stops the launcher, instead of leaving that to the
    // destruction of the test object.
    sim.reset();
}
