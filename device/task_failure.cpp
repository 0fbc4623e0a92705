#include "device/task_failure.h"

QString failure_text(const BleError &error, const Narrator &narrator)
{
    if (error.key().isEmpty())
        return error.text();
    return narrator.t(error.key(), error.args());
}

QCoro::Task<std::optional<QString>> failure_of(QCoro::Task<> &task, const Narrator &narrator)
{
    std::optional<QString> failure;
    try {
        co_await task;
    } catch (const BleError &error) {
        failure = failure_text(error, narrator);
    } catch (const std::exception &error) {
        failure = QString::fromLocal8Bit(error.what());
    } catch (...) {
        failure = narrator.t(QStringLiteral("err_unknown"));
    }
    co_return failure;
}
