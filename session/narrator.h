// SPDX-License-Identifier: MIT
#pragma once

#include "rules/text_keys.h"

#include <QString>
#include <functional>

class QObject;

// What the device session needs of the application: texts in the current language, the log, and a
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
