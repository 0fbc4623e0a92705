// SPDX-License-Identifier: MIT
#pragma once

// How the Bluetooth code awaits the platform: one outcome per operation, one way to run an
// operation, one way to await a task and keep its failure as a value.
//
// GCC 12 destroys a temporary of class type twice when it sits in a full-expression with co_await
// (a std::function or a BleError passed by value to a coroutine, say). Code that awaits therefore
// builds each task in a statement of its own and awaits the named task afterwards:
//
//     QCoro::Task<QByteArray> reading = operate(wire, start, limit, timeout);
//     const QByteArray value = co_await reading;
//
// and awaiting a task through attempt() takes it by reference for the same reason.

#include "device/failure.h"

#include <QByteArray>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

// The first result of one platform operation: success (with a value) or a failure. Signals of
// several objects feed one Outcome, so a coroutine awaits "done, failed or link lost" as one wait.
class Outcome : public QObject
{
    Q_OBJECT

public:
    void succeed(const QByteArray &value = {})
    {
        if (done_)
            return;
        done_ = true;
        value_ = value;
        Q_EMIT finished();
    }
    void fail(const BleError &error)
    {
        if (done_)
            return;
        done_ = true;
        error_ = error;
        Q_EMIT finished();
    }

    // Waits at most `limit`; throws the failure, or `timeout` when time runs out.
    QCoro::Task<QByteArray> result(std::chrono::milliseconds limit, const BleError &timeout)
    {
        if (!done_) {
            // A precise timer: Qt's default timers may fire up to 5 % early, and a limit is a promise.
            QTimer limit_timer;
            limit_timer.setTimerType(Qt::PreciseTimer);
            limit_timer.setSingleShot(true);
            QObject::connect(&limit_timer, &QTimer::timeout, this, [this, &timeout] { fail(timeout); });
            limit_timer.start(limit);
            co_await qCoro(this, &Outcome::finished);
        }
        if (error_)
            throw *error_;
        co_return value_;
    }

Q_SIGNALS:
    void finished();

private:
    bool done_ = false;
    std::optional<BleError> error_;
    QByteArray value_;
};

// Runs one platform operation to its first result, within `limit` (else throws `timeout`):
// `wire` connects the signals that end the operation to the outcome, then `start` starts it.
// Qt may end an operation inside the call that starts it, or find its goal already reached and
// emit nothing; `start` then settles the outcome itself, and the wait is skipped.
QCoro::Task<QByteArray> operate(std::function<void(Outcome &)> wire, std::function<void(Outcome &)> start,
                                std::chrono::milliseconds limit, BleError timeout);

// A task's failure, or its value when it had none.
template <typename T> struct Attempt
{
    std::optional<BleError> failure;
    T value{};
};

template <> struct Attempt<void>
{
    std::optional<BleError> failure;
};

// Awaits `task` and hands back its failure as a value, so that a step that may fail needs no try
// block around a co_await. Whatever else it throws becomes a failure of the platform.
template <typename T> QCoro::Task<Attempt<T>> attempt(QCoro::Task<T> &task)
{
    Attempt<T> result;
    try {
        if constexpr (std::is_void_v<T>)
            co_await task;
        else
            result.value = co_await task;
    } catch (const BleError &error) {
        result.failure = error;
    } catch (const std::exception &error) {
        result.failure = BleError(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        result.failure = BleError(QString());
    }
    co_return result;
}
