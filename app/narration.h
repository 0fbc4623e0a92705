// SPDX-License-Identifier: MIT
#pragma once

#include "app/activity_log.h"
#include "app/texts.h"
#include "session/narrator.h"

#include <atomic>

// The program's narrator: the texts in the current language and the activity log. The UI thread
// sets the language; both threads read it whenever a text is looked up.
class Narration final : public Narrator
{
public:
    Narration() = default;

    [[nodiscard]] QString t(TextKey key, const TextArgs &args = {}) const override;
    void log(const QString &message) override;
    void post(QObject *context, std::function<void()> job) override;

    void set_language(Lang lang);
    // The lines on their way to the window, for wiring to it.
    [[nodiscard]] ActivityLog &activity_log() { return activity_log_; }

private:
    const Texts texts_;
    std::atomic<Lang> lang_{Lang::en};
    ActivityLog activity_log_;
};
