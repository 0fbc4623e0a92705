#include "device/task_failure.h"

#include "device/ble.h"

QCoro::Task<std::optional<QString>> failure_of(QCoro::Task<> &task)
{
    std::optional<QString> failure;
    try {
        co_await task;
    } catch (const BleError &error) {
        failure = error.text();
    } catch (const std::exception &error) {
        failure = QString::fromLocal8Bit(error.what());
    } catch (...) {
        failure = QStringLiteral("Unknown error");
    }
    co_return failure;
}
