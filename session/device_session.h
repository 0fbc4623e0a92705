// SPDX-License-Identifier: MIT
#pragma once

#include "bluetooth/ble.h"
#include "rules/device_rows.h"
#include "session/narrator.h"
#include "session/requests.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

// How a delivery waits out its fixed pauses (after each write, and the final listening); the
// device's notifications keep arriving meanwhile.
using Pause = std::function<QCoro::Task<>(std::chrono::milliseconds)>;

// The Bluetooth side of the program: owns the platform and runs the scan and delivery tasks on
// whatever thread awaits them (the worker). Everything it reports goes through the narrator: log
// lines, and its signals, which are emitted on the UI thread in order with those lines.
class DeviceSession : public QObject
{
    Q_OBJECT

public:
    // Without `pause`, a delivery's pauses run on a precise timer (pause_for). A test that scripts the
    // platform passes its own, so that its rows see every wait and need not sit through it.
    DeviceSession(Narrator &narrator, std::unique_ptr<BlePlatform> platform, QObject *parent = nullptr,
                  Pause pause = {});
    ~DeviceSession() override;

    // Runs what the user asked for: switches Bluetooth on first where asked, then the scan or the
    // delivery.
    QCoro::Task<> run(UserRequest request);

    // One timed discovery; reports scan_finished with the rows before the count line is logged, or
    // scan_failed, then scan_ended after its last line.
    QCoro::Task<> _scan();
    // Connects, writes the commands, collects replies and disconnects; delivery_started and
    // delivery_ended frame it for the button that started it, the latter on every way out.
    QCoro::Task<> _connect_and_send(QString address, QStringList commands, ActionButton button);
    // Steps of a delivery while the link is held: channels, subscriptions, commands, replies.
    QCoro::Task<> send_over(BleLink &link, const QStringList &commands);
    // Switches this computer's Bluetooth on, as the user agreed to after `request` found it off, then
    // runs `request` again; a refusal is logged with what to do, and nothing is run. Found off again
    // after that, `request` is offered to switch on once more.
    QCoro::Task<> switch_on_and_repeat(UserRequest request);
    // Logs one reply that arrived by notification on `uuid`; callable from any thread.
    void on_reply(const QString &uuid, const QByteArray &payload);

Q_SIGNALS:
    void scan_finished(const QList<DeviceRow> &rows);
    void scan_failed(const QString &error);
    void scan_ended();
    void delivery_started(ActionButton button);
    // `completed`: every command was sent and the link released without a failure.
    void delivery_ended(ActionButton button, bool completed);
    // `request` failed because this computer's Bluetooth is off; emitted after its failure line.
    void powered_off_met(const UserRequest &request);

private:
    void log_listen_failure(const QString &uuid, const BleError &failure);
    // Emits on the UI thread, in order with the lines logged around the call.
    template <typename Signal, typename... Args> void report(Signal signal, Args... args)
    {
        narrator_.post(this, [this, signal, args...] { Q_EMIT(this->*signal)(args...); });
    }

    Narrator &narrator_;
    std::unique_ptr<BlePlatform> platform_;
    Pause pause_;
};
