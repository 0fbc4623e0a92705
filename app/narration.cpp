// SPDX-License-Identifier: MIT
#include "app/narration.h"

// Looks texts up in a constant catalogue by the current language, a lone atomic that publishes no
// other data, and forwards lines and jobs to the log.
QString Narration::t(TextKey key, const TextArgs &args) const
{
    return texts_.lookup(lang_.load(std::memory_order_relaxed), key, args);
}

void Narration::log(const QString &message)
{
    activity_log_.log(message);
}

void Narration::post(QObject *context, std::function<void()> job)
{
    activity_log_.post(context, std::move(job));
}

void Narration::set_language(Lang lang)
{
    lang_.store(lang, std::memory_order_relaxed);
}
