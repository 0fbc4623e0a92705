// SPDX-License-Identifier: MIT
#pragma once

// How the Bluetooth code awaits the platform: one outcome per operation, one way to run an
// operation, one way to await a task and keep its failure as a value.
//
// GCC 12 destroys a temporary of class type twice when it sits in a full-expression with co_await
// (a std::function or a BleError passed by value to a coroutine, say; `throw co_await x` frees the
// thrown value twice), and a task made and awaited inside a condition (`if (!co_await f(x))`) crashed
// once the task had had to wait. The helpers here keep that away from their callers:
//
// - operate() and attempt_operation() take their pieces by reference and are done with them before
//   their first wait (the timeout is copied), so a caller awaits them where it makes them, from named
//   pieces:
//
//       const BleError no_answer(FailureKind::no_answer);
//       const Attempt<QByteArray> read = co_await attempt_operation<QByteArray>(wire, start, limit, no_answer);
//
// - awaited() and attempted() make a task in a statement of their own and await it; attempted()
//   hands back its failure as a value. The caller hands over how to make it, capturing by reference
//   only (the compiler checks), so any call may be awaited in one line:
//
//       const Attempt<void> sent = co_await attempted([&] { return send_over(*link, commands); });
//       const HostState state = co_await awaited([&] { return read_host_state(adapter); });
//
// - A task may also be awaited where it is made when each argument is a named object taken by
//   reference, or a number, pointer or duration (nothing to destroy).
//
// - A result that a condition tests is named first:
//
//       const bool taken = co_await sharing_.take_turn(address_, uuid, gatt_limit);
//       if (!taken)
//
// - A failure that comes out of a wait is named before it is thrown: `const BleError e = co_await
//   x; throw e;`, never `throw co_await x;`.
//
// What checks these rules: the compiler, that awaited() and attempted() are handed a maker that
// captures by reference only (a static_assert below); tools/check_coroutines.py (CTest's
// check_coroutines), that no `throw co_await` is written and no co_await stands inside the
// parentheses of an if, while, for or switch. Nothing checks the rest, which is kept by hand: a
// temporary of class type in a full-expression with co_await is a matter of the arguments' types,
// which the text does not show and on which GCC gives no warning; a co_await in an operand of `?:`,
// `&&` or `||` outside such parentheses is not looked for either.

#include "rules/failure.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

// The first result of one platform operation: success (with the value a read hands back) or a
// failure. Signals of several objects feed one Outcome, so a coroutine awaits "done, failed or link
// lost" as one wait.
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

    // Waits at most `limit` for the first result; throws the failure, or `timeout` when time runs
    // out. `timeout` must outlive the wait.
    QCoro::Task<> wait(std::chrono::milliseconds limit, const BleError &timeout);
    // The value handed over with the success.
    [[nodiscard]] const QByteArray &value() const { return value_; }

Q_SIGNALS:
    void finished();

private:
    bool done_ = false;
    std::optional<BleError> error_;
    QByteArray value_;
};

// Runs one platform operation to its first result, within `limit` (else throws `timeout`), and hands
// back the value a read gets (T = QByteArray) or nothing (T = void): `wire` connects the signals
// that end the operation to the outcome, then `start` starts it. Qt may end an operation inside the
// call that starts it, or find its goal already reached and emit nothing; `start` then settles the
// outcome itself, and the wait is skipped.
template <typename T>
concept operation_result = std::is_void_v<T> || std::is_same_v<T, QByteArray>;

template <operation_result T, typename Wire, typename Start>
QCoro::Task<T> operate(const Wire &wire, const Start &start, std::chrono::milliseconds limit, const BleError &timeout)
{
    // Copied before the first wait, so that the caller's may be a temporary of the statement that
    // makes this task.
    const BleError out_of_time = timeout;
    Outcome outcome;
    wire(outcome);
    start(outcome);
    co_await outcome.wait(limit, out_of_time);
    if constexpr (!std::is_void_v<T>)
        co_return outcome.value();
}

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
        else {
            T value = co_await task;
            result.value = std::move(value);
        }
    } catch (const BleError &error) {
        result.failure = error;
    } catch (const std::exception &error) {
        result.failure = BleError(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        result.failure = BleError(QString());
    }
    co_return result;
}

// operate() awaited through attempt(): the operation's failure as a value.
template <typename T, typename Wire, typename Start>
QCoro::Task<Attempt<T>> attempt_operation(const Wire &wire, const Start &start, std::chrono::milliseconds limit,
                                          const BleError &timeout)
{
    QCoro::Task<T> operation = operate<T>(wire, start, limit, timeout);
    Attempt<T> result = co_await attempt(operation);
    co_return result;
}

// The value type of the task that `Make` makes.
template <typename> struct TaskValue;
template <typename T> struct TaskValue<QCoro::Task<T>>
{
    using type = T;
};
template <typename Make> using made_value_t = typename TaskValue<std::invoke_result_t<const Make &>>::type;

// Makes a task with `make` and awaits it. `make` is called before the first wait and never after,
// and holds nothing to destroy, so the caller may write it where it awaits this task.
template <typename Make> QCoro::Task<made_value_t<Make>> awaited(const Make &make)
{
    static_assert(std::is_trivially_destructible_v<Make>, "capture by reference only: [&] { return f(x); }");
    using T = made_value_t<Make>;
    QCoro::Task<T> task = make();
    if constexpr (std::is_void_v<T>) {
        co_await task;
    } else {
        T value = co_await task;
        co_return value;
    }
}

// awaited() through attempt(): the task's failure as a value.
template <typename Make> QCoro::Task<Attempt<made_value_t<Make>>> attempted(const Make &make)
{
    static_assert(std::is_trivially_destructible_v<Make>, "capture by reference only: [&] { return f(x); }");
    QCoro::Task<made_value_t<Make>> task = make();
    Attempt<made_value_t<Make>> result = co_await attempt(task);
    co_return result;
}
