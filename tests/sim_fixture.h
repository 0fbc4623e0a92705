// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

class App;
class QPushButton;
class Window;

// One call that the simulated BlueZ recorded on an object.
struct SimCall
{
    double timestamp = 0; // seconds; whole seconds from an object's own log, finer from call_log()
    QString path;
    QString method;
    QVariantList args;
};

// Starts a launcher (sim/launch.py, bed/launch.py) that serves until its standard input closes, and
// returns the bus address it prints once ready; "" with `failure` set when it did not come up.
QString start_launcher(QProcess &launcher, const QString &script, int limit_ms, QString &failure);
// Stops a launcher started so, waiting up to `limit_ms` for it to tear down what it started.
void stop_launcher(QProcess &launcher, int limit_ms);

// The calls of `log` to `method` on objects whose path starts with `path_prefix`, in order.
[[nodiscard]] QList<SimCall> calls_named(const QList<SimCall> &log, const QString &method,
                                         const QString &path_prefix = {});

// The private system bus with the simulated BlueZ on it, for one test process. Start it before the
// first App is built: Qt binds to the system bus the first time it is used.
class Simulator
{
public:
    Simulator();
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    [[nodiscard]] bool running() const { return !address_.isEmpty(); }
    // Whether the simulated bluetoothd is on the bus now (see launcher_command).
    [[nodiscard]] bool bluez_running();
    [[nodiscard]] QString failure() const { return failure_; }

    // A control call on the simulator; an error reply fails the current test. After a change of
    // adapters, the signals BlueZ sent about it have reached Qt's objects on this thread.
    QDBusMessage control(const QString &method, const QVariantList &args = {});
    // What the simulator wrote to its standard error since the last call.
    QByteArray take_stderr();

    // No adapter, no devices, no faults, empty call logs; BlueZ forgets a device 30 s after it
    // last heard it, as bluetoothd does.
    void reset();
    void add_adapter(const QString &name = QStringLiteral("hci0"));
    QString add_device(const QString &address, const QString &name, int rssi,
                       const QString &profile = QStringLiteral("audio_unit"));
    // An advertising device that BlueZ already holds, so a test can connect without scanning.
    QString add_known_device(const QString &address, const QString &profile = QStringLiteral("audio_unit"),
                             int rssi = -50);
    void set_fault(const QString &address, const QString &step, const QString &error_name = {},
                   const QString &message = {});

    [[nodiscard]] static QString device_path(const QString &address, const QString &adapter = QStringLiteral("hci0"));
    // The object path of the characteristic with this UUID on the device ("" when there is none).
    [[nodiscard]] QString characteristic_path(const QString &address, const QString &uuid);
    [[nodiscard]] QList<SimCall> calls(const QString &path);
    [[nodiscard]] QList<SimCall> calls(const QString &path, const QString &method);
    // Every call on every object, in order, with sub-second times.
    [[nodiscard]] QList<SimCall> call_log();

    // The simulated bluetoothd dies or comes back while the bus stays: "stop-sim", "start-sim" or
    // "restart-sim" to the launcher. Returns once it answered; true for "ok". A simulator that comes
    // back knows nothing (no adapter, no device, empty call log). The event loop keeps running
    // meanwhile.
    bool launcher_command(const QString &command);
    // Whether BlueZ holds a Device1 object for the address.
    [[nodiscard]] bool bluez_holds(const QString &address);
    // BlueZ's Device1.Connected for the device; false when BlueZ does not hold the device.
    [[nodiscard]] bool device_connected(const QString &address);
    // The strength BlueZ holds for the device: set when the running discovery heard it, none when
    // no discovery heard it since the last one ended (or BlueZ does not hold the device).
    [[nodiscard]] std::optional<int> device_rssi(const QString &address);
    // BlueZ's Device1.Name for the device; "" when it has none or BlueZ does not hold the device.
    [[nodiscard]] QString device_name(const QString &address);
    // The device notifies `value` on the characteristic; false when nobody has notifications on.
    bool emit_notification(const QString &address, const QString &uuid, const QByteArray &value);
    // Notifications the device sent to a listener since it was added.
    [[nodiscard]] int notifications_sent(const QString &address);
    // The match rules that this process holds on the bus through every connection but the
    // fixture's own (that is, Qt's), from the bus's statistics interface, sorted.
    [[nodiscard]] QStringList match_rules_of_this_process();

private:
    // A property of BlueZ's Device1 object for the address; none when BlueZ does not hold it.
    std::optional<QVariant> device_property(const QString &address, const QString &name);

    QProcess launcher_;
    QString address_;
    QString failure_;
    QByteArray stderr_;
    QDBusConnection bus_{QString()};
};

// The base of the test classes that run against the simulator: one simulator for the test process,
// and before each test a fresh simulated BlueZ with one adapter ("hci0") and nothing else. A class
// that needs more before each test declares its own init() slot and calls this one first.
class SimulatorTest : public QObject
{
    Q_OBJECT

protected:
    std::unique_ptr<Simulator> sim;

protected Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
};

// The real App with its window shown.
struct AppWindow
{
    AppWindow();
    ~AppWindow();
    std::unique_ptr<App> app;
    Window *root = nullptr; // the App's window

    // Log lines without their "[HH:MM:SS] " stamps.
    [[nodiscard]] QStringList lines() const;
    [[nodiscard]] QStringList raw_lines() const;
    // Presses Refresh and waits until the scan has ended, its last line logged. Fails the current
    // test when it does not end within `limit_ms`.
    void scan(int limit_ms = 20000);
    // No scan or delivery of this window is running.
    [[nodiscard]] bool idle() const;
};

// How many scans began in `lines`, in either language.
[[nodiscard]] int scan_beginnings(const QStringList &lines);
// How many scans ended in `lines`: each ends with its count line or its failure line, in either
// language.
[[nodiscard]] int scan_endings(const QStringList &lines);
// How many deliveries ended in `lines` with their completion line or their failure line, in either
// language (a delivery whose release fails after completing shows both).
[[nodiscard]] int delivery_endings(const QStringList &lines);

// Watches one action button through deliveries: how often it is disabled and enabled again, and how
// often a timer on the UI thread fires while it is disabled, which shows that the window answered
// meanwhile.
class BusyWatch : public QObject
{
public:
    explicit BusyWatch(QPushButton *button);
    ~BusyWatch() override;
    int disabled = 0;
    int enabled = 0;
    int ticks_while_busy = 0;
    qint64 longest_busy_ms = 0; // the longest stretch the button stayed disabled

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPushButton *button_;
    QTimer pulse_;
    QElapsedTimer busy_since_;
};

// Does what a user does to send `commands` to `address` with `button`: lists the unit in the device
// list as a scan would (unless it is there already) and selects it alone, fills the fields behind
// the button (its row; the three rows for send-all; the update form) and presses it. Returns at
// once. Fails the current test when the button cannot send exactly these commands (a row sends one;
// the update form sends what its fields make).
void press_to_send(const App &app, QPushButton *button, const QString &address, const QStringList &commands);
inline void press_to_send(AppWindow &window, QPushButton *button, const QString &address, const QStringList &commands)
{
    press_to_send(*window.app, button, address, commands);
}

// press_to_send, then waits until the delivery has ended: its last line logged and the button back.
// Fails the current test on timeout, or when the button was not disabled once and enabled again.
void deliver_from(AppWindow &window, QPushButton *button, const QString &address, const QStringList &commands,
                  int limit_ms = 40000, BusyWatch *watch = nullptr);

// Compares log lines with what is expected; an expected line ending in "…" stands for any line that
// starts with the text before it and goes on after it (a failure text of the platform). Returns ""
// when they match, else both lists and the first difference.
[[nodiscard]] QString lines_mismatch(const QStringList &actual, const QStringList &expected);

// Runs `action`, which opens a modal warning box; returns "title|text" of that box after closing it,
// or "" when no box appeared.
QString capture_warning(const std::function<void()> &action);
