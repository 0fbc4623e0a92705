// SPDX-License-Identifier: MIT
// The tool's heap across many one-command deliveries against the simulated BlueZ, and the floor: the
// heap that the same log lines cost on their own. Both run the real App and window against the same
// simulator, after the same warm-up deliveries, each in a process of its own:
//
//   bench_memory deliveries N   N deliveries of one command (a row's Send, as a user presses it)
//   bench_memory log N          the lines of the last warm-up delivery logged again from the worker,
//                               N times over, one line at a time: what the window's log costs alone
//
// With a third argument "bed", against the real BlueZ bed (bed/) instead, after a scan that lists
// the unit (its pauses are kept whole there unless BENCH_PAUSE_MS is set).
//
// Heap is what the allocator has handed out and not had back (mallinfo2: uordblks + hblkhd), read
// after the warm-up and again after the last delivery, once the tool is idle. Each delivery is
// checked to have logged the same lines as the warm-up's, its reply among them.
//
// A delivery's fixed pauses (0.8 s after the write, 2 s of listening) are the device's own and say
// nothing about memory: here each is cut to BENCH_PAUSE_MS (150 ms by default, still more than the
// simulated unit takes to answer, 0.13 s after the write); BENCH_PAUSE_MS=0 keeps them whole.
#include "app/app.h"
#include "app/worker_loop.h"
#include "bed_fixture.h"
#include "bench_common.h"
#include "sim_fixture.h"
#include "stand.h"
#include "tasks/pause.h"
#include "tests/window_widgets.h"
#include "window_fixture.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <cstring>

using namespace std::chrono_literals;

namespace {

const QString sim_unit = QStringLiteral("C0:FF:EE:00:00:0A");
const QStringList one_command{QStringLiteral("BTNAME&Hall")};
constexpr int warm_up = 5;
constexpr auto default_pause = 150ms;

// The log's lines without their "[HH:MM:SS] " stamps.
QStringList log_lines(const App &app)
{
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
    QStringList out;
    const QTextDocument *document = widgets_of(app).log_area->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (!block.text().isEmpty())
            out.append(block.text().remove(stamp));
    }
    return out;
}

int log_blocks(const App &app)
{
    return widgets_of(app).log_area->document()->blockCount();
}

// One delivery from the press until the button is back; the lines it logged.
QStringList deliver(App &app, const QString &unit)
{
    QPushButton *button = widgets_of(app).btn_row1;
    const int before = log_blocks(app);
    bool disabled = false;
    press_to_send(app, button, unit, one_command);
    if (!bench::wait_until(
            [&] {
                disabled = disabled || !button->isEnabled();
                return disabled && button->isEnabled();
            },
            60000))
        qFatal("the delivery did not end");
    return log_lines(app).mid(before - 1);
}

// Waits until the worker is idle too: what a delivery left to finish on its own (a release in the
// background, a deferred deletion) is done.
void settle_worker(App &app)
{
    bool reached = false;
    app.loop().post([&reached] { reached = true; });
    if (!bench::wait_until([&] { return reached; }, 10000))
        qFatal("the worker did not answer");
    bench::settle(300);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const bool log_only = argc > 1 && std::strcmp(argv[1], "log") == 0;
    const int deliveries = bench::int_arg(argc, argv, 2, 1000);
    const bool on_bed = argc > 3 && std::strcmp(argv[3], "bed") == 0;
    const auto pause_ms = std::chrono::milliseconds(qEnvironmentVariableIsSet("BENCH_PAUSE_MS")
                                                        ? qEnvironmentVariableIntValue("BENCH_PAUSE_MS")
                                                        : (on_bed ? 0 : int(default_pause.count())));

    bench::Stand stand = bench::start_stand(on_bed, sim_unit);
    // The simulator or the bed lives as long as the stand.
    const QString &unit = stand.unit;

    Pause pause;
    if (pause_ms > 0ms)
        pause = [pause_ms](std::chrono::milliseconds wanted) { return pause_for(std::min(wanted, pause_ms)); };
    App app(make_bluez_platform(), pause);
    app.window().show();
    bench::settle(300);
    if (on_bed)
        bench::scan_once(app);

    QStringList lines;
    for (int i = 0; i < warm_up; ++i)
        lines = deliver(app, unit);
    if (!lines.filter(QStringLiteral("Command(s) completed")).size()
        || !std::any_of(lines.cbegin(), lines.cend(), [](const QString &l) { return l.startsWith(u"Reply: "); }))
        qFatal("a warm-up delivery did not complete with a reply:\n%s", qPrintable(lines.join(u'\n')));
    settle_worker(app);

    const long long heap_before = bench::heap_in_use();
    const long rss_before = bench::rss_kib();
    const int blocks_before = log_blocks(app);
    const double start = bench::now_ms();
    qsizetype characters = 0;
    for (int i = 0; i < deliveries; ++i) {
        if (log_only) {
            // Each line a job of the worker's, as a delivery logs it, and in the window before the next.
            for (const QString &line : std::as_const(lines)) {
                const int blocks = log_blocks(app);
                app.loop().post([&app, line] { app.narration().log(line); });
                if (!bench::wait_until([&] { return log_blocks(app) > blocks; }, 10000))
                    qFatal("a line did not reach the log");
                characters += line.size();
            }
        } else {
            const QStringList logged = deliver(app, unit);
            if (logged != lines)
                qFatal("delivery %d logged other lines than the warm-up's:\n%s\n--- against ---\n%s", i + 1,
                       qPrintable(logged.join(u'\n')), qPrintable(lines.join(u'\n')));
            for (const QString &line : logged)
                characters += line.size();
        }
    }
    const double took = bench::now_ms() - start;
    settle_worker(app);
    const long long heap_after = bench::heap_in_use();
    const long rss_after = bench::rss_kib();
    const int lines_added = log_blocks(app) - blocks_before;

    bench::emit(QStringLiteral("memory"),
                {{QStringLiteral("tool"), log_only ? 0 : 1},
                 {QStringLiteral("deliveries"), double(deliveries)},
                 {QStringLiteral("lines"), double(lines_added)},
                 {QStringLiteral("characters"), double(characters)},
                 {QStringLiteral("heap_before"), double(heap_before)},
                 {QStringLiteral("heap_growth"), double(heap_after - heap_before)},
                 {QStringLiteral("heap_per_delivery"), double(heap_after - heap_before) / deliveries},
                 {QStringLiteral("rss_per_delivery"), double(rss_after - rss_before) * 1024 / deliveries},
                 {QStringLiteral("seconds"), took / 1000}});
    std::fflush(stdout);
    std::_Exit(0);
}
