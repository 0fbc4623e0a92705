// SPDX-License-Identifier: MIT
// What the tool costs while it does nothing, in a crowded room: another program keeps a discovery
// on while the devices around announce new strengths, each a PropertiesChanged of a Device1 that
// bluetoothd sends to every client that listens. The tool's window sits idle (a scan done, none
// running, no delivery) for a fixed time while the simulated BlueZ announces 2,000 strengths a
// second of 1,000 devices held at -79 dBm (too weak to be listed), and as long again in a quiet
// room (the same devices, nothing announced); the CPU time of this process (all its threads, user
// and system, getrusage) over each stretch is printed as a share of one core, with the rate the
// simulator reached. The two rooms take turns, so that drift in the machine's load hits both.
//
// usage: bench_idle [repetitions]
#include "app/app.h"
#include "bench_common.h"
#include "crowd.h"
#include "sim_fixture.h"
#include "tests/window_widgets.h"

#include <QApplication>
#include <QDBusMessage>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <sys/resource.h>

namespace {

constexpr int crowd_size = 1000;
constexpr double flood_per_second = 2000;
constexpr int idle_ms = 10000;
// Before each stretch: the flood under way, or what it sent before taken in.
constexpr int lead_in_ms = 1000;

double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The event loop runs with nothing of the benchmark's own in it: one timer that ends it.
void idle_for(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// CPU time of this process over `ms` of idling, in percent of one core.
double idle_cpu_percent(int ms)
{
    const double cpu_before = cpu_seconds();
    const double wall_before = bench::now_ms();
    idle_for(ms);
    const double cpu = cpu_seconds() - cpu_before;
    const double wall = (bench::now_ms() - wall_before) / 1000;
    return 100 * cpu / wall;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const int repetitions = bench::int_arg(argc, argv, 1, 3);
    bench::register_crowd_types();

    Simulator sim;
    if (!sim.running())
        qFatal("simulator: %s", qPrintable(sim.failure()));
    sim.reset();
    sim.add_adapter();
    // BlueZ keeps them for the whole run (it would drop them 30 s after the scan's end otherwise).
    sim.control(QStringLiteral("SetTemporaryTimeout"), {0.0});
    sim.control(
        QStringLiteral("AddLeDevices"),
        {QStringLiteral("hci0"), QVariant::fromValue(bench::crowd_devices(crowd_size)), QVariant::fromValue(true)});

    App app;
    app.window().show();
    // A scan first, as a user's would be: the tool then knows BlueZ's objects and follows them.
    widgets_of(app).btn_refresh->click();
    if (!bench::wait_until(
            [&] { return widgets_of(app).log_area->toPlainText().contains(QStringLiteral("Scan complete")); }, 30000))
        qFatal("the scan did not end");
    idle_for(lead_in_ms);

    for (int rep = 0; rep < repetitions; ++rep) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool flood = (turn == 0) == (rep % 2 == 0);
            if (flood)
                sim.control(QStringLiteral("StartStrengthFlood"), {QStringLiteral("hci0"), flood_per_second});
            idle_for(lead_in_ms);
            const double percent = idle_cpu_percent(idle_ms);
            double rate = 0;
            if (flood) {
                const QDBusMessage sent = sim.control(QStringLiteral("StopStrengthFlood"));
                const QList<QVariant> values = sent.arguments();
                const double seconds = values.value(1).toDouble();
                rate = seconds > 0 ? values.value(0).toDouble() / seconds : 0;
            }
            bench::emit(QStringLiteral("idle"),
                        {{QStringLiteral("flood"), flood ? 1 : 0},
                         {QStringLiteral("devices"), double(crowd_size)},
                         {QStringLiteral("seconds"), idle_ms / 1000.0},
                         {QStringLiteral("cpu_percent"), percent},
                         {QStringLiteral("asked_per_s"), flood ? flood_per_second : 0},
                         {QStringLiteral("sent_per_s"), rate}});
        }
    }
    std::fflush(stdout);
    std::_Exit(0);
}
