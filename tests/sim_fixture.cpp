// SPDX-License-Identifier: MIT
#include "sim_fixture.h"

#include "app/app.h"
#include "app/texts.h"
#include "rules/command_set.h"
#include "tests/window_widgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <unistd.h>
#include <utility>

namespace {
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

QString start_launcher(QProcess &launcher, const QString &script, int limit_ms, QString &failure)
{
    launcher.setProgram(QStringLiteral("/usr/bin/python3"));
    launcher.setArguments({script});
    launcher.setProcessChannelMode(QProcess::SeparateChannels);
    launcher.setReadChannel(QProcess::StandardOutput);
    launcher.start();
    if (!launcher.waitForStarted(10000)) {
        failure = QStringLiteral("cannot start %1: %2").arg(script, launcher.errorString());
        return {};
    }
    QString address;
    QElapsedTimer waited;
    waited.start();
    while (address.isEmpty() && waited.elapsed() < limit_ms) {
        if (!launcher.canReadLine() && !launcher.waitForReadyRead(1000)) {
            if (launcher.state() == QProcess::NotRunning)
                break;
            continue;
        }
        while (launcher.canReadLine()) {
            const QString line = QString::fromUtf8(launcher.readLine()).trimmed();
            if (line.startsWith(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=")))
                address = line.section(u'=', 1);
        }
    }
    if (address.isEmpty())
        failure =
            QStringLiteral("%1 did not come up: %2").arg(script, QString::fromUtf8(launcher.readAllStandardError()));
    return address;
}

void stop_launcher(QProcess &launcher, int limit_ms)
{
    if (launcher.state() == QProcess::NotRunning)
        return;
    // The launchers tear down what they started when their standard input closes.
    launcher.closeWriteChannel();
    if (!launcher.waitForFinished(limit_ms)) {
        launcher.terminate();
        if (!launcher.waitForFinished(5000))
            launcher.kill();
    }
}

Simulator::Simulator()
{
    address_ = start_launcher(launcher_, QStringLiteral(VELDRIX_SIM_DIR "/launch.py"), 30000, failure_);
    if (address_.isEmpty())
        return;
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address_.toUtf8());
    bus_ = QDBusConnection::connectToBus(address_, QStringLiteral("veldrix-test-control"));
    // The simulator's standard error comes through the launcher; it is kept for a test that fails.
    QObject::connect(&launcher_, &QProcess::readyReadStandardError, &launcher_,
                     [this] { stderr_ += launcher_.readAllStandardError(); });
}

QByteArray Simulator::take_stderr()
{
    stderr_ += launcher_.readAllStandardError();
    return std::exchange(stderr_, {});
}

Simulator::~Simulator()
{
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

QString Simulator::add_device(const QString &address, const QString &name, int rssi, const QString &profile)
{
    const QDBusMessage reply =
        control(QStringLiteral("AddLeDevice"),
                {QStringLiteral("hci0"), address, name, QVariant::fromValue(qint16(rssi)), profile});
    return device_path(address);
}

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
        while (!objects.atEnd()) {
            objects.beginMapEntry();
            QString interface;
            QVariantMap properties;
            objects >> interface >> properties;
            objects.endMapEntry();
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
    launcher_.write(command.toUtf8() + '\n');
    QElapsedTimer waited;
    waited.start();
    // Stopping takes up to 5 s, starting up to 20 s (see launch.py); the event loop runs meanwhile,
    // so the window goes on with its work.
    while (waited.elapsed() < 60000) {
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
        launcher_.waitForReadyRead(20);
    }
    qWarning("launcher: no answer to %s", qPrintable(command));
    return false;
}

bool Simulator::bluez_running()
{
    return bus_.interface()->isServiceRegistered(QStringLiteral("org.bluez")).value();
}

bool Simulator::bluez_holds(const QString &address)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), device_path(address),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    message.setArguments({QStringLiteral("org.bluez.Device1"), QStringLiteral("Address")});
    return bus_.call(message).type() == QDBusMessage::ReplyMessage;
}

std::optional<QVariant> Simulator::device_property(const QString &address, const QString &name)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), device_path(address),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    message.setArguments({QStringLiteral("org.bluez.Device1"), name});
    const QDBusMessage reply = bus_.call(message);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

bool Simulator::device_connected(const QString &address)
{
    return device_property(address, QStringLiteral("Connected")).value_or(false).toBool();
}

std::optional<int> Simulator::device_rssi(const QString &address)
{
    const std::optional<QVariant> rssi = device_property(address, QStringLiteral("RSSI"));
    if (!rssi)
        return std::nullopt;
    return rssi->toInt();
}

QString Simulator::device_name(const QString &address)
{
    return device_property(address, QStringLiteral("Name")).value_or(QVariant()).toString();
}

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
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return -1;
    return reply.arguments().constFirst().toInt();
}

QStringList Simulator::match_rules_of_this_process()
{
    const QString daemon = QStringLiteral("org.freedesktop.DBus");
    const QString daemon_path = QStringLiteral("/org/freedesktop/DBus");
    QDBusMessage list = QDBusMessage::createMethodCall(daemon, daemon_path, daemon, QStringLiteral("ListNames"));
    const QDBusMessage names = bus_.call(list);
    QStringList mine;
    if (names.type() == QDBusMessage::ReplyMessage && !names.arguments().isEmpty()) {
        for (const QString &name : names.arguments().constFirst().toStringList()) {
            if (!name.startsWith(u':') || name == bus_.baseService())
                continue;
            QDBusMessage pid = QDBusMessage::createMethodCall(daemon, daemon_path, daemon,
                                                              QStringLiteral("GetConnectionUnixProcessID"));
            pid.setArguments({name});
            const QDBusMessage owner = bus_.call(pid);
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
    rules.sort();
    return rules;
}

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
    sim->control(QStringLiteral("ClearCallLog"));
}

void SimulatorTest::cleanup()
{
    // A test that failed shows what the simulator said meanwhile (a traceback, say).
    const QByteArray said = sim->take_stderr();
    if (QTest::currentTestFailed() && !said.isEmpty())
        qWarning("the simulator's standard error:\n%s", said.constData());
}

void SimulatorTest::cleanupTestCase()
{
    sim.reset();
}

AppWindow::AppWindow() : app(std::make_unique<App>()), root(&app->window())
{
    root->show();
}

AppWindow::~AppWindow()
{
    // A test that failed halfway returns with its scan or delivery still running. Left to go on
    // after the App is gone, it would still be talking to the simulated BlueZ (a discovery, a link)
    // when the next test starts from a fresh one, and that test would meet what it left.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 30000 && !idle())
        QTest::qWait(50);
}

bool AppWindow::idle() const
{
    const QStringList all = lines();
    const WindowWidgets widgets = widgets_of(*app);
    const bool deliveries_over = widgets.btn_row1->isEnabled() && widgets.btn_row2->isEnabled()
        && widgets.btn_row3->isEnabled() && widgets.btn_send_all->isEnabled() && widgets.btn_apply_bt->isEnabled();
    return deliveries_over && scan_beginnings(all) == scan_endings(all);
}

QStringList AppWindow::raw_lines() const
{
    QStringList all = widgets_of(*app).log_area->toPlainText().split(u'\n');
    if (!all.isEmpty() && all.constLast().isEmpty())
        all.removeLast();
    return all;
}

QStringList AppWindow::lines() const
{
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
    QStringList out;
    for (QString line : raw_lines())
        out.append(line.remove(stamp));
    return out;
}

void AppWindow::scan(int limit_ms)
{
    const int ended = scan_endings(lines());
    widgets_of(*app).btn_refresh->click();
    QTRY_COMPARE_WITH_TIMEOUT(scan_endings(lines()), ended + 1, limit_ms);
}

namespace {

// The lines that start with the text of `key` up to its first placeholder, in either language.
int lines_starting_with(const QStringList &lines, TextKey key)
{
    const Texts texts;
    QStringList starts;
    for (const Lang lang : {Lang::en, Lang::zh}) {
        const QString text = texts.raw(lang, key);
        starts.append(text.left(text.indexOf(u'{')));
    }
    return int(std::count_if(lines.cbegin(), lines.cend(), [&starts](const QString &line) {
        return std::any_of(starts.cbegin(), starts.cend(),
                           [&line](const QString &start) { return line.startsWith(start); });
    }));
}

} // namespace

int scan_beginnings(const QStringList &lines)
{
    return lines_starting_with(lines, TextKey::log_scanning);
}

int scan_endings(const QStringList &lines)
{
    return lines_starting_with(lines, TextKey::log_scan_done) + lines_starting_with(lines, TextKey::log_scan_fail);
}

int delivery_endings(const QStringList &lines)
{
    return lines_starting_with(lines, TextKey::log_done) + lines_starting_with(lines, TextKey::log_fail);
}

BusyWatch::BusyWatch(QPushButton *button) : button_(button)
{
    button_->installEventFilter(this);
    pulse_.setInterval(10);
    QObject::connect(&pulse_, &QTimer::timeout, this, [this] {
        if (!button_->isEnabled())
            ++ticks_while_busy;
    });
    pulse_.start();
    if (!button_->isEnabled())
        busy_since_.start();
}

BusyWatch::~BusyWatch()
{
    button_->removeEventFilter(this);
}

bool BusyWatch::eventFilter(QObject *, QEvent *event)
{
    if (event->type() == QEvent::EnabledChange) {
        if (button_->isEnabled()) {
            ++enabled;
            if (busy_since_.isValid())
                longest_busy_ms = std::max(longest_busy_ms, busy_since_.elapsed());
            busy_since_.invalidate();
        } else {
            ++disabled;
            busy_since_.start();
        }
    }
    return false;
}

namespace {

// The row entries that make `command`: the command word before the first "&", the value after it.
void fill_row(QLineEdit *cmd, QLineEdit *val, const QString &command)
{
    const qsizetype separator = command.indexOf(u'&');
    cmd->setText(separator < 0 ? QString() : command.first(separator));
    val->setText(separator < 0 ? command : command.sliced(separator + 1));
    QVERIFY2(build_command(cmd->text(), val->text()) == command,
             qPrintable(QStringLiteral("a row cannot send \"%1\"").arg(command)));
}

// The update form's fields that make `commands`.
void fill_update_form(const WindowWidgets &widgets, const QStringList &commands)
{
    QString name;
    QString volume;
    QString pin;
    bool use_pin = false;
    for (const QString &command : commands) {
        const QString word = command.section(u'&', 0, 0);
        const QString value = command.section(u'&', 1);
        if (word == QStringLiteral("BTNAME"))
            name = value;
        else if (word == QStringLiteral("SETMAXVOL"))
            volume = value;
        else if (word == QStringLiteral("BTPIN0"))
            use_pin = true;
        else if (word == QStringLiteral("BTPIN"))
            pin = value;
    }
    widgets.ent_bt_name->setText(name);
    widgets.ent_max_volume->setText(volume);
    widgets.chk_use_pin->setChecked(use_pin);
    if (use_pin)
        widgets.ent_quick_pin->setText(pin);
    const UpdateCommands made = build_update_commands(name, volume, use_pin, widgets.ent_quick_pin->text());
    QVERIFY2(made.commands == commands,
             qPrintable(QStringLiteral("the update form cannot send: %1").arg(commands.join(u' '))));
}

} // namespace

void press_to_send(const App &app, QPushButton *button, const QString &address, const QStringList &commands)
{
    const WindowWidgets widgets = widgets_of(app);
    QTreeWidget *list = widgets.device_list;
    QTreeWidgetItem *row = nullptr;
    for (int i = 0; i < list->topLevelItemCount() && row == nullptr; ++i) {
        if (list->topLevelItem(i)->text(0) == address)
            row = list->topLevelItem(i);
    }
    if (row == nullptr) {
        row = new QTreeWidgetItem({address, QString(), QString()});
        list->addTopLevelItem(row);
    }
    list->clearSelection();
    row->setSelected(true);

    const QList<QPushButton *> row_buttons{widgets.btn_row1, widgets.btn_row2, widgets.btn_row3};
    const QList<QLineEdit *> cmds{widgets.ent_cmd1, widgets.ent_cmd2, widgets.ent_cmd3};
    const QList<QLineEdit *> vals{widgets.ent_val1, widgets.ent_val2, widgets.ent_val3};
    if (const qsizetype n = row_buttons.indexOf(button); n >= 0) {
        QVERIFY2(commands.size() == 1, "a row sends one command");
        fill_row(cmds[n], vals[n], commands.first());
    } else if (button == widgets.btn_send_all) {
        QVERIFY2(!commands.isEmpty() && commands.size() <= 3, "send-all sends one to three commands");
        for (qsizetype i = 0; i < 3; ++i) {
            if (i < commands.size()) {
                fill_row(cmds[i], vals[i], commands[i]);
            } else {
                cmds[i]->clear();
                vals[i]->clear();
            }
        }
    } else {
        QVERIFY2(button == widgets.btn_apply_bt, "not an action button");
        fill_update_form(widgets, commands);
    }
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(button->isEnabled(), "a busy button cannot be pressed");
    button->click();
}

void deliver_from(AppWindow &window, QPushButton *button, const QString &address, const QStringList &commands,
                  int limit_ms, BusyWatch *watch)
{
    std::unique_ptr<BusyWatch> own;
    if (watch == nullptr) {
        own = std::make_unique<BusyWatch>(button);
        watch = own.get();
    }
    const int disabled = watch->disabled;
    const int enabled = watch->enabled;
    press_to_send(window, button, address, commands);
    if (QTest::currentTestFailed())
        return;
    // The button comes back after the delivery's last line is in the log.
    QTRY_COMPARE_WITH_TIMEOUT(watch->enabled, enabled + 1, limit_ms);
    QCOMPARE(watch->disabled, disabled + 1);
}

QString lines_mismatch(const QStringList &actual, const QStringList &expected)
{
    const QString ellipsis = QStringLiteral("…");
    const auto matches = [&](const QString &line, const QString &want) {
        if (!want.endsWith(ellipsis))
            return line == want;
        const QString prefix = want.chopped(ellipsis.size());
        return line.startsWith(prefix) && line.size() > prefix.size();
    };
    QString first_difference;
    for (qsizetype i = 0; i < std::max(actual.size(), expected.size()) && first_difference.isEmpty(); ++i) {
        if (i >= actual.size() || i >= expected.size() || !matches(actual[i], expected[i]))
            first_difference = QStringLiteral("line %1").arg(i + 1);
    }
    if (first_difference.isEmpty())
        return {};
    return QStringLiteral("%1 differs\nactual:\n  %2\nexpected:\n  %3")
        .arg(first_difference, actual.join(QStringLiteral("\n  ")), expected.join(QStringLiteral("\n  ")));
}

QString capture_warning(const std::function<void()> &action)
{
    QString seen;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            seen = box->windowTitle() + u'|' + box->text();
            box->close();
        }
    });
    poll.start();
    action();
    poll.stop();
    return seen;
}
