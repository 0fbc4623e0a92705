// SPDX-License-Identifier: MIT
#pragma once

#include "app/texts.h"
#include "session/narrator.h"

#include <QStringList>

// Speaks with the program's real texts and keeps every log line.
class RecordingNarrator : public Narrator
{
public:
    explicit RecordingNarrator(Lang lang) : lang_(lang) { }

    [[nodiscard]] QString t(TextKey key, const TextArgs &args = {}) const override
    {
        return texts_.lookup(lang_, key, args);
    }
    void log(const QString &message) override { lines.append(message); }
    // Everything here runs on one thread, so a job runs at once, between the lines around it.
    void post(QObject *, std::function<void()> job) override { job(); }

    QStringList lines;

private:
    Texts texts_;
    Lang lang_;
};
