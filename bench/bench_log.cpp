// SPDX-License-Identifier: MIT
// The activity log and the UI thread, with the tool's real window (offscreen):
//
//   bench_log stall     the UI thread's stalls while the worker logs 100,000 lines and a scan refills
//                       the device list with 1,000 rows; floor: the same probe on an idle event loop
//   bench_log log       throughput of 100,000 lines logged by the worker, until the last is in the
//                       log, and heap/resident memory per line; floor: the same lines appended
//                       straight to a bare QTextDocument
//   bench_log lastline  cost of one line (append, then the event-loop turn that lays out and paints
//                       it) around the 1,000th and the 100,000th line; floor: one append to a bare
//                       QTextDocument at the same sizes
//
// The stall probe is a precise 1 ms timer on the UI thread; each tick records how much later than
// its interval it fired after the previous one. BENCH_TOP_STALLS=1 also prints the 20 worst ticks.
#include "app/app.h"
#include "app/worker_loop.h"
#include "bench_common.h"
#include "tests/window_widgets.h"

#include <QApplication>
#include <QCoro/QCoroTimer>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QTime>
#include <QTimer>
#include <QTreeWidget>
#include <memory>

using namespace std::chrono_literals;

namespace {

constexpr int flood_lines = 100000;
constexpr int scan_devices = 1000;

// The lines of the flood: as long as a typical reply line.
QString flood_line(int i)
{
    return QStringLiteral("Reply: 0000ae02-0000-1000-8000-00805f9b34fb: SETMAXVOL OK #%1").arg(i);
}

// A platform whose scan hears 1,000 units after a short listen; it cannot connect.
class ThousandUnits final : public BlePlatform
{
public:
    QCoro::Task<QList<DiscoveredDevice>> discover(std::chrono::milliseconds) override
    {
        co_await QCoro::sleepFor(20ms);
        QList<DiscoveredDevice> heard;
        heard.reserve(scan_devices);
        for (int i = 0; i < scan_devices; ++i) {
            const QString address = QStringLiteral("C0:FF:EE:00:%1:%2")
                                        .arg(i / 256, 2, 16, QLatin1Char('0'))
                                        .arg(i % 256, 2, 16, QLatin1Char('0'))
                                        .toUpper();
            heard.append({address, QStringLiteral("AU-1 Unit %1").arg(i), QString(), -40 - i % 30});
        }
        co_return heard;
    }
    QCoro::Task<std::unique_ptr<BleLink>> connect(const QString &, std::chrono::milliseconds, ServicesSettled) override
    {
        throw BleError(QStringLiteral("no links in this benchmark"));
        co_return std::unique_ptr<BleLink>();
    }
    QCoro::Task<> power_on() override { co_return; }
};

struct ToolWindow
{
    ToolWindow() : app(std::make_unique<App>(std::make_unique<ThousandUnits>()))
    {
        app->window().show();
        bench::settle(300); // first paint, fonts, the worker up
    }
    // Blocks in the document: every line ends with a line break, so one more than the lines.
    [[nodiscard]] int lines() const { return widgets_of(*app).log_area->document()->blockCount() - 1; }
    std::unique_ptr<App> app;
};

// Logs `count` lines from the worker in jobs of `per_job` lines, each job posting the next, so
// that the worker's own timers (the scan's) run between jobs.
void flood_from_worker(App *app, int first, int count, int per_job)
{
    const int end = first + count;
    const int stop = std::min(end, first + per_job);
    app->loop().post([app, first, stop, end, per_job] {
        for (int i = first; i < stop; ++i)
            app->narration().log(flood_line(i));
        if (stop < end)
            flood_from_worker(app, stop, end - stop, per_job);
    });
}

// A precise timer on the UI thread; each tick records how late it fired.
class StallProbe final : public QObject
{
public:
    static constexpr int interval_ms = 1;
    StallProbe()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(interval_ms);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            const double now = bench::now_ms();
            late.append(std::max(0.0, now - last_ - interval_ms));
            last_ = now;
        });
    }
    void start()
    {
        late.clear();
        last_ = bench::now_ms();
        timer_.start();
    }
    void stop() { timer_.stop(); }
    QList<double> late;

private:
    QTimer timer_;
    double last_ = 0;
};

void emit_stalls(const QString &who, const QList<double> &late, double duration_ms)
{
    bench::emit(QStringLiteral("stall"),
                {{QStringLiteral("tool"), who == QStringLiteral("tool") ? 1 : 0},
                 {QStringLiteral("max_ms"), bench::quantile(late, 1.0)},
                 {QStringLiteral("p99_ms"), bench::quantile(late, 0.99)},
                 {QStringLiteral("ticks"), double(late.size())},
                 {QStringLiteral("duration_ms"), duration_ms}});
}

int run_stall()
{
    // Floor: the probe on an idle event loop (nothing else in the process yet).
    StallProbe probe;
    probe.start();
    bench::settle(1000);
    probe.stop();
    emit_stalls(QStringLiteral("floor"), probe.late, 1000);

    ToolWindow window;
    App *app = window.app.get();
    const int expected = 1 + 1 + flood_lines + 1; // ready, scanning, the flood, scan complete
    probe.start();
    const double start = bench::now_ms();
    widgets_of(*app).btn_refresh->click();
    flood_from_worker(app, 0, flood_lines, 1000);
    const bool done = bench::wait_until(
        [&] { return window.lines() >= expected && widgets_of(*app).device_list->topLevelItemCount() == scan_devices; },
        120000);
    const double duration = bench::now_ms() - start;
    bench::settle(100);
    probe.stop();
    if (!done || window.lines() != expected)
        qFatal("stall: %d lines, %d rows", window.lines(), widgets_of(*app).device_list->topLevelItemCount());
    emit_stalls(QStringLiteral("tool"), probe.late, duration);
    if (qEnvironmentVariableIsSet("BENCH_TOP_STALLS")) {
        QList<double> sorted = probe.late;
        std::sort(sorted.begin(), sorted.end(), std::greater<>());
        QStringList top;
        for (int i = 0; i < std::min<qsizetype>(20, sorted.size()); ++i)
            top.append(QString::number(sorted[i], 'f', 2));
        std::printf("top: %s\n", qPrintable(top.join(u' ')));
    }
    return 0;
}

// The floor's way of putting a line into a document: straight, like the tool's stamp and layout.
void append_straight(QTextCursor &cursor, const QString &message)
{
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(u'[' + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("] ") + message
                      + u'\n');
}

int run_log()
{
    // Floor: the same lines into a bare document on this thread.
    {
        const long long heap_before = bench::heap_in_use();
        auto document = std::make_unique<QTextDocument>();
        QTextCursor cursor(document.get());
        const double start = bench::now_ms();
        for (int i = 0; i < flood_lines; ++i)
            append_straight(cursor, flood_line(i));
        const double elapsed = bench::now_ms() - start;
        const long long heap_after = bench::heap_in_use();
        if (document->blockCount() != flood_lines + 1)
            qFatal("floor document has %d blocks", document->blockCount());
        bench::emit(QStringLiteral("log"),
                    {{QStringLiteral("tool"), 0},
                     {QStringLiteral("lines_per_s"), flood_lines / elapsed * 1000},
                     {QStringLiteral("heap_per_line"), double(heap_after - heap_before) / flood_lines}});
    }

    ToolWindow window;
    App *app = window.app.get();
    const int expected = 1 + flood_lines;
    QTextDocument *document = widgets_of(*app).log_area->document();
    double last_line_at = 0;
    QObject::connect(document, &QTextDocument::blockCountChanged, document, [&](int blocks) {
        if (blocks - 1 >= expected && last_line_at == 0)
            last_line_at = bench::now_ms();
    });
    bench::settle(200);
    const long long heap_before = bench::heap_in_use();
    const long rss_before = bench::rss_kib();
    const double start = bench::now_ms();
    app->loop().post([app] {
        for (int i = 0; i < flood_lines; ++i)
            app->narration().log(flood_line(i));
    });
    if (!bench::wait_until([&] { return last_line_at > 0; }, 120000))
        qFatal("log: only %d lines", window.lines());
    const double elapsed = last_line_at - start;
    bench::settle(300); // the last paints; the worker's job has ended
    const long long heap_after = bench::heap_in_use();
    const long rss_after = bench::rss_kib();
    if (window.lines() != expected)
        qFatal("log: %d lines", window.lines());
    bench::emit(QStringLiteral("log"),
                {{QStringLiteral("tool"), 1},
                 {QStringLiteral("lines_per_s"), flood_lines / elapsed * 1000},
                 {QStringLiteral("heap_per_line"), double(heap_after - heap_before) / flood_lines},
                 {QStringLiteral("rss_per_line"), double(rss_after - rss_before) * 1024 / flood_lines}});
    return 0;
}

constexpr int cost_samples = 50;

// Median cost of the tool's line number `upto - cost_samples + 1` .. `upto`: log() on the UI thread,
// then the event-loop turn that lays out and paints it.
double tool_line_cost(ToolWindow &window, int upto)
{
    App *app = window.app.get();
    // Fill up to just before the measured lines, painting now and then like a running log would.
    while (window.lines() < upto - cost_samples) {
        const int next = window.lines();
        app->narration().log(flood_line(next));
        if (next % 1000 == 0)
            QCoreApplication::processEvents();
    }
    bench::settle(100);
    QList<double> costs;
    for (int i = 0; i < cost_samples; ++i) {
        const double start = bench::now_ms();
        app->narration().log(flood_line(window.lines()));
        QCoreApplication::processEvents();
        costs.append(bench::now_ms() - start);
    }
    if (window.lines() != upto)
        qFatal("lastline: %d lines, wanted %d", window.lines(), upto);
    return bench::median(costs);
}

double floor_line_cost(QTextDocument &document, QTextCursor &cursor, int upto)
{
    while (document.blockCount() - 1 < upto - cost_samples)
        append_straight(cursor, flood_line(document.blockCount()));
    QList<double> costs;
    for (int i = 0; i < cost_samples; ++i) {
        const double start = bench::now_ms();
        append_straight(cursor, flood_line(document.blockCount()));
        costs.append(bench::now_ms() - start);
    }
    return bench::median(costs);
}

int run_lastline()
{
    double floor_first = 0, floor_last = 0;
    {
        QTextDocument document;
        QTextCursor cursor(&document);
        floor_first = floor_line_cost(document, cursor, 1000);
        floor_last = floor_line_cost(document, cursor, flood_lines);
    }
    ToolWindow window;
    const double first = tool_line_cost(window, 1000);
    const double last = tool_line_cost(window, flood_lines);
    bench::emit(QStringLiteral("lastline"),
                {{QStringLiteral("tool"), 0},
                 {QStringLiteral("first_ms"), floor_first},
                 {QStringLiteral("last_ms"), floor_last}});
    bench::emit(QStringLiteral("lastline"),
                {{QStringLiteral("tool"), 1}, {QStringLiteral("first_ms"), first}, {QStringLiteral("last_ms"), last}});
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    int code = 2;
    if (mode == QStringLiteral("stall"))
        code = run_stall();
    else if (mode == QStringLiteral("log"))
        code = run_log();
    else if (mode == QStringLiteral("lastline"))
        code = run_lastline();
    else
        std::fprintf(stderr, "usage: %s stall|log|lastline\n", argv[0]);
    // Like the tool: leave without joining the worker.
    std::fflush(stdout);
    std::_Exit(code);
}
