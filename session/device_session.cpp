// SPDX-License-Identifier: MIT
#include "session/device_session.h"

#include "session/failure_text.h"
#include "tasks/pause.h"
#include "tasks/plumbing.h"
#include "tasks/trace.h"

DeviceSession::DeviceSession(Narrator &narrator, std::unique_ptr<BlePlatform> platform, QObject *parent, Pause pause)
    : QObject(parent), narrator_(narrator), platform_(std::move(platform)),
      pause_(pause ? std::move(pause) : Pause(pause_for))
{ }

DeviceSession::~DeviceSession() = default;

QCoro::Task<> DeviceSession::run(UserRequest request)
{
    if (request.switch_on_first)
        co_await awaited([&] { return switch_on_and_repeat(request); });
    else if (request.kind == UserRequest::Kind::scan)
        co_await awaited([&] { return _scan(); });
    else
        co_await awaited([&] { return _connect_and_send(request.address, request.commands, request.button); });
}

QCoro::Task<> DeviceSession::switch_on_and_repeat(UserRequest request)
{
    qCDebug(trace_session) << "switching Bluetooth on";
    const Attempt<void> switched = co_await attempted([&] { return platform_->power_on(); });
    if (switched.failure) {
        qCDebug(trace_session) << "Bluetooth stays off:" << switched.failure->what();
        narrator_.log(narrator_.t(TextKey::log_power_fail,
                                  {{QStringLiteral("error"), failure_text(*switched.failure, narrator_)}}));
        co_return;
    }
    narrator_.log(narrator_.t(TextKey::log_powered_on));
    request.switch_on_first = false;
    co_await awaited([&] { return run(request); });
}
