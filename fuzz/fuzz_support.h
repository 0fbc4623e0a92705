// SPDX-License-Identifier: MIT
#pragma once

// Shared by the fuzz targets: turning fuzz bytes into QStrings and checking properties.

#include "rules/command_set.h"

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>

// A property that failed is a finding: say which and stop so that libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "property failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);                     \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

// One text field. Either UTF-8 (Qt replaces what is ill-formed) or raw UTF-16 units taken as they
// are, so that lone surrogates and every code point can reach the code under test.
[[nodiscard]] inline QString consume_field(FuzzedDataProvider &provider)
{
    const bool raw_utf16 = provider.ConsumeBool();
    const std::string bytes = provider.ConsumeRandomLengthString();
    if (!raw_utf16)
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QString text(static_cast<qsizetype>(bytes.size() / 2), Qt::Uninitialized);
    std::memcpy(text.data(), bytes.data(), static_cast<size_t>(text.size()) * sizeof(char16_t));
    return text;
}

// The first and last code point of a non-empty string; a lone surrogate stands for itself.
[[nodiscard]] inline char32_t first_code_point(const QString &text)
{
    if (text.size() >= 2 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate())
        return QChar::surrogateToUcs4(text.at(0), text.at(1));
    return text.at(0).unicode();
}

[[nodiscard]] inline char32_t last_code_point(const QString &text)
{
    const qsizetype n = text.size();
    if (n >= 2 && text.at(n - 1).isLowSurrogate() && text.at(n - 2).isHighSurrogate())
        return QChar::surrogateToUcs4(text.at(n - 2), text.at(n - 1));
    return text.at(n - 1).unicode();
}

[[nodiscard]] inline bool has_lone_surrogate(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return true;
    }
    return false;
}
