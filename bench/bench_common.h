// SPDX-License-Identifier: MIT
#pragma once
// Helpers shared by the benchmark executables: a monotonic clock, waiting while the event loop
// runs, order statistics, heap and resident memory, and the result lines that run.py reads.

#include <QCoreApplication>
#include <QEventLoop>
#include <QList>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <string>

namespace bench {

// Milliseconds on the monotonic clock.
inline double now_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs the event loop until `done` holds or `limit_ms` has passed; returns whether it holds. The
// loop sleeps between events (a 1 ms timer looks at `done`): a spinning wait would take a core
// from the threads being measured.
inline bool wait_until(const std::function<bool()> &done, double limit_ms)
{
    const double end = now_ms() + limit_ms;
    if (done())
        return true;
    QEventLoop loop;
    QTimer look;
    look.setInterval(1);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done() || now_ms() > end)
            loop.quit();
    });
    look.start();
    loop.exec();
    return done();
}

// Runs the event loop for `ms`.
inline void settle(double ms)
{
    wait_until([] { return false; }, ms);
}

// The p-quantile (0..1) by the nearest-rank method; 0 for no values.
inline double quantile(QList<double> values, double p)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    qsizetype rank = qsizetype(p * double(values.size()) + 0.999999);
    rank = std::clamp<qsizetype>(rank, 1, values.size());
    return values.at(rank - 1);
}

inline double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

// Bytes the allocator has handed out and not had back, over all arenas.
inline long long heap_in_use()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.uordblks + info.hblkhd);
}

// Resident set size now, in KiB.
inline long rss_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

// One result line: "BENCH <name> key=value ...". The tool rings its bell on standard output after a
// delivery, so run.py reads only lines that start with BENCH.
inline void emit(const QString &name, const QList<QPair<QString, double>> &values)
{
    QString line = QStringLiteral("BENCH ") + name;
    for (const auto &[key, value] : values)
        line += u' ' + key + u'=' + QString::number(value, 'f', 4);
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

inline int int_arg(int argc, char **argv, int index, int fallback)
{
    return argc > index ? std::atoi(argv[index]) : fallback;
}

} // namespace bench
