// SPDX-License-Identifier: MIT
#pragma once

#include "device/narrator.h"

#include <QHash>
#include <QString>
#include <QStringList>

enum class Lang { en, zh };

// The program's whole two-language vocabulary. Read-only once built.
class Texts
{
public:
    Texts();

    // The text of `key` in `lang` with its placeholders filled; an unknown key comes back as itself.
    [[nodiscard]] QString lookup(Lang lang, const QString &key, const TextArgs &args = {}) const;
    [[nodiscard]] QStringList keys(Lang lang) const;
    [[nodiscard]] QString raw(Lang lang, const QString &key) const;

private:
    QHash<QString, QString> en_;
    QHash<QString, QString> zh_;
};

// Fills each "{name}" of `text` with its argument in one pass; inserted text is not scanned again and
// a placeholder without an argument is left as it is.
[[nodiscard]] QString substitute(const QString &text, const TextArgs &args);

[[nodiscard]] QString lang_code(Lang lang);
