#include "device/device_session.h"
#include "device/task_failure.h"

#include <QScopeGuard>
#include <chrono>

using namespace std::chrono_literals;

namespace {

constexpr auto scan_duration = 4000ms;

QCoro::Task<> discover_into(BlePlatform &platform, QList<DiscoveredDevice> &heard)
{
    heard = co_await platform.discover(scan_duration);
}

} // namespace

QCoro::Task<> DeviceSession::_scan()
{
    narrator_.log(narrator_.t(QStringLiteral("log_scanning")));
    const auto announce_end = qScopeGuard([this] { report(&DeviceSession::scan_ended); });
    QList<DiscoveredDevice> heard;
    QCoro::Task<> discovering = discover_into(*platform_, heard);
    const std::optional<QString> failure = co_await failure_of(discovering, narrator_);
    if (failure) {
        // The list keeps its rows.
        narrator_.log(narrator_.t(QStringLiteral("log_scan_fail"), {{QStringLiteral("error"), *failure}}));
        report(&DeviceSession::scan_failed, *failure);
        co_return;
    }
    const QList<DeviceRow> rows = rows_from_scan(heard);
    // The whole list is swapped before the count line is shown.
    report(&DeviceSession::scan_finished, rows);
    narrator_.log(narrator_.t(QStringLiteral("log_scan_done"), {{QStringLiteral("count"), QString::number(rows.size())}}));
}
