#pragma once

#include "app/texts.h"

// What the device logic needs of the application: texts in the current language and the log.
// Both are callable from any thread.
class Narrator
{
public:
    virtual ~Narrator() = default;
    [[nodiscard]] virtual QString t(const QString &key, const TextArgs &args = {}) const = 0;
    virtual void log(const QString &message) = 0;
};
