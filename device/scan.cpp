#include "app/app.h"
#include "device/device_rows.h"
#include "device/task_failure.h"

#include <QTreeWidget>
#include <chrono>

using namespace std::chrono_literals;

namespace {
constexpr auto scan_duration = 4000ms;
}

void App::refresh_devices()
{
    submit([this] { return _scan(); });
}

namespace {

QCoro::Task<> discover_into(BlePlatform &platform, QList<DiscoveredDevice> &heard)
{
    heard = co_await platform.discover(scan_duration);
}

} // namespace

QCoro::Task<> App::_scan()
{
    log(t(QStringLiteral("log_scanning")));
    QList<DiscoveredDevice> heard;
    QCoro::Task<> discovering = discover_into(*platform_, heard);
    const std::optional<QString> failure = co_await failure_of(discovering, *this);
    if (failure) {
        // The list keeps its rows.
        log(t(QStringLiteral("log_scan_fail"), {{QStringLiteral("error"), *failure}}));
        co_return;
    }
    const QList<DeviceRow> rows = rows_from_scan(heard);
    // One posted job swaps the whole list, before the count line is logged.
    post_to_ui(this, [this, rows] { refill_device_list(rows); });
    log(t(QStringLiteral("log_scan_done"), {{QStringLiteral("count"), QString::number(rows.size())}}));
}

void App::refill_device_list(const QList<DeviceRow> &rows)
{
    device_list->clear();
    QList<QTreeWidgetItem *> items;
    items.reserve(rows.size());
    for (const DeviceRow &row : rows) {
        auto *item = new QTreeWidgetItem({row.address, QString::number(row.rssi), row.name});
        item->setTextAlignment(1, Qt::AlignCenter);
        items.append(item);
    }
    device_list->addTopLevelItems(items);
}

std::optional<QString> App::get_selected_address()
{
    // The topmost selected row, whatever order the rows were clicked in.
    for (int i = 0; i < device_list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = device_list->topLevelItem(i);
        if (item->isSelected())
            return item->text(0);
    }
    warn(QStringLiteral("warn_select"));
    return std::nullopt;
}
