#pragma once

#include "device/ble.h"

#include <QByteArray>
#include <QCoro/QCoroSignal>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <optional>

// The first result of one platform operation: success (with a value) or a failure text. Signals of
// several objects feed one Outcome, so a coroutine awaits "done, failed or link lost" as one wait.
// Qt may emit the finishing signal inside the call that starts the operation, so callers connect
// first, start the operation, then await only if the outcome is still open.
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
    // A failure of the platform, with its own text.
    void fail(const QString &platform_text) { fail(BleError(platform_text)); }
    void fail(const BleError &error)
    {
        if (done_)
            return;
        done_ = true;
        error_ = error;
        Q_EMIT finished();
    }

    // Waits at most `limit`; throws the failure, or `timeout` when time runs out.
    // Pass a named object: GCC 12 destroys temporaries in a co_await expression twice, so code that
    // awaits never hands a temporary of a class type to a coroutine.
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
