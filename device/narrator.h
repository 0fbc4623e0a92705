// SPDX-License-Identifier: MIT
#pragma once

#include "device/text_keys.h"

#include <QList>
#include <QString>
#include <functional>
#include <utility>

class QObject;

// One named argument of a text: {"count", "3"} fills the placeholder "{count}".
using TextArg = std::pair<QString, QString>;
using TextArgs = QList<TextArg>;

// What the device logic needs of the application: texts in the current language, the log, and a
// way to run a job on the UI thread in order with the log's lines. All are callable from any thread.
class Narrator
{
public:
    virtual ~Narrator() = default;
    [[nodiscard]] virtual QString t(TextKey key, const TextArgs &args = {}) const = 0;
    virtual void log(const QString &message) = 0;
    // Runs `job` on the UI thread (in `context`), after the lines logged before by the calling
    // thread and before those logged after.
    virtual void post(QObject *context, std::function<void()> job) = 0;
};
