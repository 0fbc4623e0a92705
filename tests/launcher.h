// SPDX-License-Identifier: MIT
#pragma once

#include <QProcess>
#include <QString>

// Starts a launcher (sim/launch.py, bed/launch.py) that serves until its standard input closes, and
// returns the bus address it prints once ready; "" with `failure` set when it did not come up.
QString start_launcher(QProcess &launcher, const QString &script, int limit_ms, QString &failure);
// Stops a launcher started so, waiting up to `limit_ms` for it to tear down what it started.
void stop_launcher(QProcess &launcher, int limit_ms);
