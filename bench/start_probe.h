// SPDX-License-Identifier: MIT
#pragma once
// What the two start-up harnesses (bench_start.cpp, floor_window.cpp) share: times since the
// process was spawned, and the end of the run one event-loop turn after the first paint.

#include "bench_common.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace start_probe {

// Nanoseconds on the monotonic clock (std::chrono::steady_clock is CLOCK_MONOTONIC here, the clock
// of Python's time.monotonic_ns()).
inline long long mono_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The driver (run.py) puts CLOCK_MONOTONIC of the moment just before it spawns us in
// BENCH_SPAWN_NS; without it times count from main().
inline long long spawn_ns(long long fallback)
{
    const char *text = std::getenv("BENCH_SPAWN_NS");
    return text != nullptr ? std::atoll(text) : fallback;
}

// Marks of one start: main() entry, the ready line in the log, the first paint of the log area,
// the end of that event-loop turn. Printed as one line, then the process ends at once (like the
// tool's own main, without destructors).
struct Marks
{
    long long spawn = 0;
    long long main_entry = 0;
    long long ready = 0;
    long long paint = 0;

    [[noreturn]] void finish() const
    {
        const long long turn = mono_ns();
        const long rss = bench::rss_kib();
        std::printf("BENCH main_ms=%.3f ready_ms=%.3f paint_ms=%.3f turn_ms=%.3f rss_kib=%ld\n",
                    (main_entry - spawn) / 1e6, (ready - spawn) / 1e6, (paint - spawn) / 1e6, (turn - spawn) / 1e6,
                    rss);
        std::fflush(stdout);
        std::_Exit(ready > 0 && paint > 0 ? 0 : 1);
    }
};

// Watches the first paint of `target` (the text area's viewport); one event-loop turn after it
// the marks are printed and the process ends.
class FirstPaint final : public QObject
{
public:
    FirstPaint(QObject *target, Marks &marks) : marks_(marks) { target->installEventFilter(this); }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && marks_.paint == 0) {
            marks_.paint = mono_ns();
            Marks *marks = &marks_;
            QTimer::singleShot(0, QCoreApplication::instance(), [marks] { marks->finish(); });
        }
        return false;
    }

private:
    Marks &marks_;
};

} // namespace start_probe
