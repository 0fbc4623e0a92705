// SPDX-License-Identifier: MIT
#pragma once

// The simulated BlueZ under the test's control: the private bus it runs on, what it advertises and
// holds, the faults it plays, and the calls it recorded. The window the tests drive against it is
// window_fixture.h.

#include "launcher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <memory>
#include <optional>

// One call that the simulated BlueZ recorded on an object.
struct SimCall
{
    double timestamp = 0; // seconds; whole seconds from an object's own log, finer from call_log()
    QString path;
    QString method;
    QVariantList args;
};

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
