#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMainWindow>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <memory>

class App;

// One call that the simulated BlueZ recorded on an object.
struct SimCall
{
    double timestamp = 0; // seconds; whole seconds from an object's own log, finer from call_log()
    QString path;
    QString method;
    QVariantList args;
};

// The private system bus with the simulated BlueZ on it, for one test process. Start it before the
// first App is built: Qt Bluetooth binds to the system bus the first time it is used.
class Simulator
{
public:
    Simulator();
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    [[nodiscard]] bool running() const { return !address_.isEmpty(); }
    [[nodiscard]] QString failure() const { return failure_; }

    // A control call on the simulator; an error reply fails the current test.
    QDBusMessage control(const QString &method, const QVariantList &args = {});

    // No adapter, no devices, no faults, empty call logs; devices stay known after a scan.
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

private:
    QProcess launcher_;
    QString address_;
    QString failure_;
    QDBusConnection bus_{QString()};
};

// A main window with the real App on it.
struct AppWindow
{
    AppWindow();
    ~AppWindow();
    std::unique_ptr<QMainWindow> root;
    std::unique_ptr<App> app;

    // Log lines without their "[HH:MM:SS] " stamps.
    [[nodiscard]] QStringList lines() const;
    [[nodiscard]] QStringList raw_lines() const;
};

// Runs `action`, which opens a modal warning box; returns "title|text" of that box after closing it,
// or "" when no box appeared.
QString capture_warning(const std::function<void()> &action);
