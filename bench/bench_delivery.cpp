// SPDX-License-Identifier: MIT
// Delivery overhead against the simulated BlueZ (audio_unit profile) or, with "bed", against the
// real BlueZ bed (bed/): the tool's own delivery (a row's Send for one command, the update form's
// button for five, from the press to the button coming back) and the floor, a minimal QtDBus client
// that makes the same D-Bus calls (Connect, wait for ServicesResolved, StartNotify, WriteValue per
// command and ReadValue where the reply is readable, StopNotify, Disconnect) and sleeps the same
// fixed pauses (0.8 s after each write, 2.0 s of listening). Both run in this process, alternately,
// on one BlueZ; each total minus the fixed pauses is printed.
//
// Against the simulator, each repetition also delivers one command with a crowd of other LE devices
// held by BlueZ (2,000 by default; BENCH_CROWD=N sets how many, 0 leaves them out): heard at
// -79 dBm, below the list's -70 dBm, as in a busy office or at a trade fair. They are added in one
// control call after the rounds without them and removed after their own round, so that both sit in
// the same stretch of the machine's load.
//
// usage: bench_delivery [repetitions] [bed]
#include "app/app.h"
#include "bed_fixture.h"
#include "bench_common.h"
#include "crowd.h"
#include "sim_fixture.h"
#include "stand.h"
#include "tests/window_widgets.h"
#include "window_fixture.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusVariant>
#include <QEvent>
#include <QEventLoop>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

namespace {

const QString sim_unit = QStringLiteral("C0:FF:EE:00:00:0A");
const QStringList one_command{QStringLiteral("BTNAME&Hall")};
// What the update form sends with a name, a volume and a PIN.
const QStringList five_commands{QStringLiteral("BTNAME&Hall"), QStringLiteral("SETMAXVOL&24"),
                                QStringLiteral("BTPIN0&"), QStringLiteral("BTPIN&2957"), QStringLiteral("BTRESAT&")};
constexpr int pause_after_write_ms = 800;
constexpr int final_listening_ms = 2000;

double fixed_waits_ms(qsizetype commands)
{
    return double(commands) * pause_after_write_ms + final_listening_ms;
}

constexpr int default_crowd = 2000;
// What the tool's objects need to take in BlueZ's announcements of a crowd arriving or leaving.
constexpr int crowd_settle_ms = 2000;

// BlueZ now holds the crowd, as it holds what an earlier scan heard.
void add_crowd(Simulator &sim, const QList<CrowdDevice> &crowd)
{
    sim.control(QStringLiteral("AddLeDevices"),
                {QStringLiteral("hci0"), QVariant::fromValue(crowd), QVariant::fromValue(true)});
    bench::settle(crowd_settle_ms);
}

void remove_crowd(Simulator &sim, const QList<CrowdDevice> &crowd)
{
    QStringList addresses;
    for (const CrowdDevice &device : crowd)
        addresses.append(device.address);
    sim.control(QStringLiteral("RemoveLeDevices"), {addresses});
    bench::settle(crowd_settle_ms);
}

// One GetManagedObjects to BlueZ, which a client that asks for the whole tree pays at each step: the round trip
// with its answer left undecoded (about what BlueZ takes to list what it holds), and the decoding
// of the answer into Qt's types on top (what the client pays). Medians of 5, in ms.
struct ObjectsCost
{
    double round_trip_ms = 0;
    double decoding_ms = 0;
};

using ManagedObjects = QMap<QDBusObjectPath, QMap<QString, QVariantMap>>;

ObjectsCost managed_objects_cost()
{
    QList<double> round_trips, decodings;
    for (int i = 0; i < 5; ++i) {
        const QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), QStringLiteral("/"),
                                                                 QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                                 QStringLiteral("GetManagedObjects"));
        const double start = bench::now_ms();
        const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, 30000);
        const double answered = bench::now_ms();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            qFatal("GetManagedObjects failed: %s", qPrintable(reply.errorMessage()));
        const auto objects = qdbus_cast<ManagedObjects>(reply.arguments().constFirst());
        round_trips.append(answered - start);
        decodings.append(bench::now_ms() - answered);
        if (objects.isEmpty())
            qFatal("GetManagedObjects listed nothing");
    }
    return {bench::median(round_trips), bench::median(decodings)};
}

void emit_objects_cost(int held)
{
    const ObjectsCost cost = managed_objects_cost();
    bench::emit(QStringLiteral("objects"),
                {{QStringLiteral("crowd"), double(held)},
                 {QStringLiteral("round_trip_ms"), cost.round_trip_ms},
                 {QStringLiteral("decoding_ms"), cost.decoding_ms}});
}

// Notes when a button is enabled again.
class ButtonBack final : public QObject
{
public:
    explicit ButtonBack(QPushButton *button) : button_(button) { button->installEventFilter(this); }
    ~ButtonBack() override { button_->removeEventFilter(this); }
    double disabled_at = 0;
    double enabled_at = 0;

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::EnabledChange) {
            if (button_->isEnabled())
                enabled_at = bench::now_ms();
            else
                disabled_at = bench::now_ms();
        }
        return false;
    }

private:
    QPushButton *button_;
};

// The tool: from the press (the unit selected, the fields filled) until the button is back.
double app_delivery_ms(App &app, const QString &unit, const QStringList &commands)
{
    QPushButton *button = commands.size() == 1 ? widgets_of(app).btn_row1 : widgets_of(app).btn_apply_bt;
    ButtonBack watch(button);
    const double start = bench::now_ms();
    press_to_send(app, button, unit, commands);
    if (!bench::wait_until([&] { return watch.enabled_at > 0; }, 60000))
        qFatal("the tool's delivery did not end");
    return watch.enabled_at - start;
}

// The floor: the same D-Bus calls, each awaited in a local event loop, as a minimal client would.
class FloorClient final : public QObject
{
    Q_OBJECT

public:
    // The object paths are known in advance, as a client that has met the unit before knows them.
    FloorClient(QDBusConnection bus, QString device, QString command_char, QString reply_char)
        : bus_(std::move(bus)), device_(std::move(device)), command_char_(std::move(command_char)),
          reply_char_(std::move(reply_char))
    {
        // Match rules once, as a client that lives on does.
        bus_.connect(QStringLiteral("org.bluez"), device_, QStringLiteral("org.freedesktop.DBus.Properties"),
                     QStringLiteral("PropertiesChanged"), this,
                     SLOT(device_changed(QString, QVariantMap, QStringList)));
        bus_.connect(QStringLiteral("org.bluez"), reply_char_, QStringLiteral("org.freedesktop.DBus.Properties"),
                     QStringLiteral("PropertiesChanged"), this, SLOT(reply_changed(QString, QVariantMap, QStringList)));
    }

    // Total time of one delivery in ms.
    double deliver(const QStringList &commands)
    {
        resolved_ = false;
        const double start = bench::now_ms();
        call(device_, QStringLiteral("org.bluez.Device1"), QStringLiteral("Connect"));
        // BlueZ may have resolved the services before it answered Connect.
        if (!resolved_)
            resolved_ = device_flag(QStringLiteral("ServicesResolved"));
        if (!resolved_) {
            QEventLoop wait;
            resolved_waiter_ = &wait;
            wait.exec();
            resolved_waiter_ = nullptr;
        }
        if (!reply_flags_known_) {
            // Learnt at the first delivery, as a client that has met the unit before knows it.
            QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), reply_char_,
                                                              QStringLiteral("org.freedesktop.DBus.Properties"),
                                                              QStringLiteral("Get"));
            get.setArguments({QStringLiteral("org.bluez.GattCharacteristic1"), QStringLiteral("Flags")});
            const QDBusMessage flags = bus_.call(get);
            reply_readable_ = flags.arguments().value(0).value<QDBusVariant>().variant().toStringList().contains(
                QStringLiteral("read"));
            reply_flags_known_ = true;
        }
        call(reply_char_, QStringLiteral("org.bluez.GattCharacteristic1"), QStringLiteral("StartNotify"));
        for (const QString &command : commands) {
            QVariantMap options{{QStringLiteral("type"), QStringLiteral("request")}};
            call(command_char_, QStringLiteral("org.bluez.GattCharacteristic1"), QStringLiteral("WriteValue"),
                 {command.toUtf8(), options});
            sleep(pause_after_write_ms);
            // Where the reply characteristic is readable too, the reply is also read after the pause.
            if (reply_readable_)
                call(reply_char_, QStringLiteral("org.bluez.GattCharacteristic1"), QStringLiteral("ReadValue"),
                     {QVariantMap()});
        }
        sleep(final_listening_ms);
        call(reply_char_, QStringLiteral("org.bluez.GattCharacteristic1"), QStringLiteral("StopNotify"));
        call(device_, QStringLiteral("org.bluez.Device1"), QStringLiteral("Disconnect"));
        return bench::now_ms() - start;
    }

    int replies = 0;
    // When this process heard BlueZ report, for whichever client delivers: the services resolved,
    // and the reply's subscription ended (StopNotify done; Disconnect follows).
    double resolved_at = 0, stopped_at = 0;
    void mark_start() { resolved_at = stopped_at = 0; }

    // BlueZ's Device1 property `name` of the unit, read now.
    bool device_flag(const QString &name)
    {
        QDBusMessage get =
            QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), device_,
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get.setArguments({QStringLiteral("org.bluez.Device1"), name});
        const QDBusMessage reply = bus_.call(get);
        return reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
    }

    // Each delivery starts with the unit disconnected (BlueZ ends a link up to 2 s after asked).
    void wait_disconnected()
    {
        if (!bench::wait_until([&] { return !device_flag(QStringLiteral("Connected")); }, 10000))
            qFatal("the unit stayed connected");
    }

private Q_SLOTS:
    void device_changed(const QString &, const QVariantMap &changed, const QStringList &)
    {
        if (changed.value(QStringLiteral("ServicesResolved")).toBool() && resolved_at == 0)
            resolved_at = bench::now_ms();
        if (changed.value(QStringLiteral("ServicesResolved")).toBool()) {
            resolved_ = true;
            if (resolved_waiter_ != nullptr)
                resolved_waiter_->quit();
        }
    }
    // The replies arrive as notifications; a minimal client takes them in (and does nothing more).
    void reply_changed(const QString &, const QVariantMap &changed, const QStringList &)
    {
        if (changed.contains(QStringLiteral("Notifying")) && !changed.value(QStringLiteral("Notifying")).toBool()
            && stopped_at == 0)
            stopped_at = bench::now_ms();
        if (changed.contains(QStringLiteral("Value")))
            ++replies;
    }

private:
    void call(const QString &path, const QString &interface, const QString &method, const QVariantList &args = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), path, interface, method);
        message.setArguments(args);
        QDBusPendingCallWatcher watcher(bus_.asyncCall(message));
        QEventLoop wait;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &wait, &QEventLoop::quit);
        if (!watcher.isFinished())
            wait.exec();
        if (watcher.isError())
            qFatal("floor client: %s failed: %s", qPrintable(method), qPrintable(watcher.error().message()));
    }
    static void sleep(int ms)
    {
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setSingleShot(true);
        QEventLoop wait;
        QObject::connect(&timer, &QTimer::timeout, &wait, &QEventLoop::quit);
        timer.start(ms);
        wait.exec();
    }

    QDBusConnection bus_;
    QString device_, command_char_, reply_char_;
    bool resolved_ = false;
    bool reply_readable_ = false;
    bool reply_flags_known_ = false;
    QEventLoop *resolved_waiter_ = nullptr;
};

// The child object paths of `path` on org.bluez, from its introspection.
QStringList children(const QDBusConnection &bus, const QString &path)
{
    QDBusInterface node(QStringLiteral("org.bluez"), path, QStringLiteral("org.freedesktop.DBus.Introspectable"), bus);
    const QDBusReply<QString> xml = node.call(QStringLiteral("Introspect"));
    static const QRegularExpression child(QStringLiteral("<node name=\"([^\"]+)\""));
    QStringList out;
    for (const QRegularExpressionMatch &m : child.globalMatch(xml.value()))
        out.append(path + u'/' + m.captured(1));
    return out;
}

// The characteristic with `uuid` under a connected device on the bed, found once before measuring.
QString characteristic_on_bed(const QDBusConnection &bus, const QString &device, const QString &uuid)
{
    for (const QString &service : children(bus, device)) {
        for (const QString &characteristic : children(bus, service)) {
            QDBusInterface props(QStringLiteral("org.bluez"), characteristic,
                                 QStringLiteral("org.freedesktop.DBus.Properties"), bus);
            const QDBusReply<QDBusVariant> value = props.call(
                QStringLiteral("Get"), QStringLiteral("org.bluez.GattCharacteristic1"), QStringLiteral("UUID"));
            if (value.isValid() && value.value().variant().toString() == uuid)
                return characteristic;
        }
    }
    qFatal("no characteristic %s under %s", qPrintable(uuid), qPrintable(device));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const int repetitions = bench::int_arg(argc, argv, 1, 5);
    // BENCH_TRACE=1: after each delivery, the calls the simulator saw, with their times.
    const bool trace = qEnvironmentVariableIntValue("BENCH_TRACE") != 0;

    const bool on_bed = argc > 2 && qstrcmp(argv[2], "bed") == 0;
    const int crowd_size = on_bed
        ? 0
        : (qEnvironmentVariableIsSet("BENCH_CROWD") ? qEnvironmentVariableIntValue("BENCH_CROWD") : default_crowd);
    bench::register_crowd_types();
    qDBusRegisterMetaType<QMap<QString, QVariantMap>>();
    qDBusRegisterMetaType<ManagedObjects>();
    const QList<CrowdDevice> crowd = bench::crowd_devices(crowd_size);

    bench::Stand stand = bench::start_stand(on_bed, sim_unit);
    std::unique_ptr<Simulator> &sim = stand.sim;
    std::unique_ptr<Bed> &bed = stand.bed;
    const QString &unit = stand.unit;
    if (on_bed)
        bench::emit(QStringLiteral("bed_boot"), {{QStringLiteral("seconds"), bed->boot_seconds()}});
    // BENCH_MONITOR=FILE: every message on the bus, with times, to FILE (dbus-monitor).
    QProcess monitor;
    if (qEnvironmentVariableIsSet("BENCH_MONITOR")) {
        monitor.setStandardOutputFile(qEnvironmentVariable("BENCH_MONITOR"));
        monitor.start(QStringLiteral("dbus-monitor"),
                      {QStringLiteral("--address"), qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS")});
        monitor.waitForStarted();
        bench::settle(300);
    }

    App app;
    Window &root = app.window();
    // BENCH_HIDDEN=1: the window is not shown (nothing is painted), to tell painting from the rest.
    if (qEnvironmentVariableIntValue("BENCH_HIDDEN") == 0)
        root.show();
    QString device = Simulator::device_path(unit);
    QString command_char = device + QStringLiteral("/service000a/char000b");
    QString reply_char = device + QStringLiteral("/service000a/char000d");
    if (on_bed) {
        // BlueZ learns the unit from a scan, and its objects' paths from the first connection.
        bench::scan_once(app);
        app_delivery_ms(app, unit, one_command);
        const QDBusConnection bus = QDBusConnection::systemBus();
        device.clear();
        for (const QString &adapter : children(bus, QStringLiteral("/org/bluez"))) {
            const QString candidate = adapter + QStringLiteral("/dev_") + QString(unit).replace(u':', u'_');
            if (children(bus, adapter).contains(candidate) && device.isEmpty())
                device = candidate;
        }
        QDBusInterface(QStringLiteral("org.bluez"), device, QStringLiteral("org.bluez.Device1"), bus)
            .call(QStringLiteral("Connect"));
        bench::wait_until([&] { return !children(bus, device).isEmpty(); }, 10000);
        command_char = characteristic_on_bed(bus, device, QStringLiteral("0000ae01-0000-1000-8000-00805f9b34fb"));
        reply_char = characteristic_on_bed(bus, device, QStringLiteral("0000ae02-0000-1000-8000-00805f9b34fb"));
        QDBusInterface(QStringLiteral("org.bluez"), device, QStringLiteral("org.bluez.Device1"), bus)
            .call(QStringLiteral("Disconnect"));
        bench::settle(1000);
    }
    FloorClient floor(QDBusConnection::systemBus(), device, command_char, reply_char);

    // One unmeasured round each: first uses of the bus, the tool's view of BlueZ and the client's set-up.
    floor.wait_disconnected();
    app_delivery_ms(app, unit, one_command);
    floor.wait_disconnected();
    floor.deliver(one_command);

    // One delivery by the tool or the floor, printed with the size of the crowd BlueZ holds.
    const auto measure = [&](bool tool, const QStringList &commands, int held) {
        if (trace && sim)
            sim->control(QStringLiteral("ClearCallLog"));
        floor.wait_disconnected();
        floor.mark_start();
        const double begun = bench::now_ms();
        const double total = tool ? app_delivery_ms(app, unit, commands) : floor.deliver(commands);
        const auto since = [begun](double at) { return at > 0 ? at - begun : -1.0; };
        if (trace && sim) {
            const QList<SimCall> calls = sim->call_log();
            const double first = calls.isEmpty() ? 0 : calls.first().timestamp;
            for (const SimCall &call : calls)
                std::printf("  %8.1f ms %s %s\n", (call.timestamp - first) * 1000, qPrintable(call.path),
                            qPrintable(call.method));
        }
        bench::emit(QStringLiteral("delivery"),
                    {{QStringLiteral("tool"), tool ? 1 : 0},
                     {QStringLiteral("commands"), double(commands.size())},
                     {QStringLiteral("crowd"), double(held)},
                     {QStringLiteral("total_ms"), total},
                     {QStringLiteral("resolved_ms"), since(floor.resolved_at)},
                     {QStringLiteral("stopped_ms"), since(floor.stopped_at)},
                     {QStringLiteral("overhead_ms"), total - fixed_waits_ms(commands.size())}});
    };

    for (int rep = 0; rep < repetitions; ++rep) {
        // Alternate which goes first, so that drift in the machine's load hits both alike.
        const auto tool_in_turn = [rep](int turn) { return (turn == 0) == (rep % 2 == 0); };
        for (const QStringList *commands : {&one_command, &five_commands}) {
            for (int turn = 0; turn < 2; ++turn)
                measure(tool_in_turn(turn), *commands, 0);
        }
        if (!crowd.isEmpty()) {
            if (rep == 0)
                emit_objects_cost(0);
            add_crowd(*sim, crowd);
            if (rep == 0)
                emit_objects_cost(int(crowd.size()));
            for (int turn = 0; turn < 2; ++turn)
                measure(tool_in_turn(turn), one_command, int(crowd.size()));
            remove_crowd(*sim, crowd);
        }
    }
    std::fflush(stdout);
    std::_Exit(0);
}

#include "bench_delivery.moc"
