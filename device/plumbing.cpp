// SPDX-License-Identifier: MIT
#include "device/plumbing.h"

QCoro::Task<QByteArray> operate(std::function<void(Outcome &)> wire, std::function<void(Outcome &)> start,
                                std::chrono::milliseconds limit, BleError timeout)
{
    // Lives in this coroutine's frame: connections that have it as receiver or context end with
    // the operation.
    Outcome outcome;
    wire(outcome);
    start(outcome);
    co_return co_await outcome.result(limit, timeout);
}
