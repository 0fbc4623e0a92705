// SPDX-License-Identifier: MIT
#pragma once

#include "rules/text_keys.h"

#include <QString>
#include <array>

// The program's whole two-language vocabulary. Read-only once built.
class Texts
{
public:
    Texts();

    // The text of `key` in `lang` with its placeholders filled.
    [[nodiscard]] QString lookup(Lang lang, TextKey key, const TextArgs &args = {}) const;
    // The text of `key` in `lang` as the catalogue has it, placeholders and all.
    [[nodiscard]] const QString &raw(Lang lang, TextKey key) const;

private:
    std::array<QString, text_key_count> en_;
    std::array<QString, text_key_count> zh_;
};

// Fills each "{name}" of `text` with its argument in one pass; inserted text is not scanned again and
// a placeholder without an argument is left as it is.
[[nodiscard]] QString substitute(const QString &text, const TextArgs &args);
