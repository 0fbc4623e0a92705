#pragma once

#include <QList>
#include <QString>
#include <utility>

// One named argument of a text: {"count", "3"} fills the placeholder "{count}".
using TextArg = std::pair<QString, QString>;
using TextArgs = QList<TextArg>;

// What the device logic needs of the application: texts in the current language and the log.
// Both are callable from any thread.
class Narrator
{
public:
    virtual ~Narrator() = default;
    [[nodiscard]] virtual QString t(const QString &key, const TextArgs &args = {}) const = 0;
    virtual void log(const QString &message) = 0;
};
