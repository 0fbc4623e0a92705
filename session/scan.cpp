// SPDX-License-Identifier: MIT
#include "session/device_session.h"
#include "session/failure_text.h"
#include "tasks/plumbing.h"
#include "tasks/trace.h"

#include <QScopeGuard>
#include <chrono>

using namespace std::chrono_literals;

namespace {

constexpr auto scan_duration = 4000ms;

} // namespace

QCoro::Task<> DeviceSession::_scan()
{
    narrator_.log(narrator_.t(TextKey::log_scanning));
    const auto announce_end = qScopeGuard([this] { report(&DeviceSession::scan_ended); });
    const Attempt<QList<DiscoveredDevice>> heard =
        co_await attempted([&] { return platform_->discover(scan_duration); });
    if (heard.failure) {
        qCDebug(trace_session) << "scan failed:" << heard.failure->what();
        // The list keeps its rows.
        const QString failure = failure_text(*heard.failure, narrator_);
        narrator_.log(narrator_.t(TextKey::log_scan_fail, {{QStringLiteral("error"), failure}}));
        report(&DeviceSession::scan_failed, failure);
        if (heard.failure->kind() == FailureKind::host_powered_off)
            report(&DeviceSession::powered_off_met, UserRequest{});
        co_return;
    }
    const QList<DeviceRow> rows = rows_from_scan(heard.value);
    qCDebug(trace_session) << "scan heard" << heard.value.size() << "device(s)," << rows.size() << "listed";
    // The whole list is swapped before the count line is shown.
    report(&DeviceSession::scan_finished, rows);
    narrator_.log(narrator_.t(TextKey::log_scan_done, {{QStringLiteral("count"), QString::number(rows.size())}}));
}
