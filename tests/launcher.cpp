// SPDX-License-Identifier: MIT
#include "launcher.h"

#include <QElapsedTimer>

// Runs a helper script as a child process and ties its life to a pipe. Starting polls the script's
// standard output until the bus address line appears, and turns a timeout or an early exit into an
// empty result plus `failure`. Stopping escalates from closing standard input to terminate and
// then kill.
QString start_launcher(QProcess &launcher, const QString &script, int limit_ms, QString &failure)
{
    launcher.setProgram(QStringLiteral("/usr/bin/python3"));
    launcher.setArguments({script});
    launcher.setProcessChannelMode(QProcess::SeparateChannels);
    launcher.setReadChannel(QProcess::StandardOutput);
    launcher.start();
    if (!launcher.waitForStarted(10000)) {
        failure = QStringLiteral("cannot start %1: %2").arg(script, launcher.errorString());
        return {};
    }
    QString address;
    QElapsedTimer waited;
    waited.start();
    while (address.isEmpty() && waited.elapsed() < limit_ms) {
        // Waits in slices of at most a second, so an early exit is noticed well before `limit_ms`
        // runs out.
        if (!launcher.canReadLine() && !launcher.waitForReadyRead(1000)) {
            if (launcher.state() == QProcess::NotRunning)
                break;
            continue;
        }
        while (launcher.canReadLine()) {
            const QString line = QString::fromUtf8(launcher.readLine()).trimmed();
            // Everything after the first '=' is kept, so a value "a=b" with its own '=' survives
            // whole.
            if (line.startsWith(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=")))
                address = line.section(u'=', 1);
        }
    }
    if (address.isEmpty())
        failure =
            QStringLiteral("%1 did not come up: %2").arg(script, QString::fromUtf8(launcher.readAllStandardError()));
    return address;
}

void stop_launcher(QProcess &launcher, int limit_ms)
{
    if (launcher.state() == QProcess::NotRunning)
        return;
    // The launchers tear down what they started when their standard input closes.
    launcher.closeWriteChannel();
    if (!launcher.waitForFinished(limit_ms)) {
        launcher.terminate();
        if (!launcher.waitForFinished(5000))
            launcher.kill();
    }
}
