// SPDX-License-Identifier: MIT
#include "rules/visible_text.h"

namespace {

constexpr char16_t left_to_right_isolate = 0x2066;
constexpr char16_t first_strong_isolate = 0x2068;
constexpr char16_t pop_directional_isolate = 0x2069;

// Whether `c` is shown as a mark. Every character marked is in the Basic Multilingual Plane and
// none is a surrogate, so UTF-16 units can be looked at one by one.
[[nodiscard]] bool is_marked(QChar c)
{
    switch (c.category()) {
    case QChar::Other_Control:       // C0, DEL and C1, with LF, CR, VT, FF and NEL
    case QChar::Separator_Line:      // U+2028
    case QChar::Separator_Paragraph: // U+2029
        return true;
    default:
        break;
    }
    switch (c.direction()) {
    case QChar::DirLRE:
    case QChar::DirRLE:
    case QChar::DirPDF:
    case QChar::DirLRO:
    case QChar::DirRLO:
    case QChar::DirLRI:
    case QChar::DirRLI:
    case QChar::DirFSI:
    case QChar::DirPDI:
        return true;
    default:
        return false;
    }
}

// Whether the "<" at `i` would read as the start of a mark.
[[nodiscard]] bool starts_like_a_mark(const QString &text, qsizetype i)
{
    return text.at(i) == u'<' && QStringView(text).sliced(i + 1).startsWith(u"U+");
}

[[nodiscard]] bool is_right_to_left(char32_t code_point)
{
    switch (QChar::direction(code_point)) {
    case QChar::DirR:
    case QChar::DirAL:
    case QChar::DirAN:
        return true;
    default:
        return false;
    }
}

[[nodiscard]] bool holds_right_to_left(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t code_point = text.at(i).unicode();
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            code_point = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        if (is_right_to_left(code_point))
            return true;
    }
    return false;
}

} // namespace

QString visible_text(const QString &text)
{
    const bool right_to_left = holds_right_to_left(text);
    QString shown;
    shown.reserve(text.size() + 2);
    if (right_to_left)
        shown += QChar(first_strong_isolate);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!is_marked(c) && !starts_like_a_mark(text, i)) {
            shown += c;
            continue;
        }
        const QString mark = QStringLiteral("<U+%1>").arg(uint(c.unicode()), 4, 16, QLatin1Char('0')).toUpper();
        // Among right-to-left letters the mark's "<" and ">" would take different directions and
        // come apart ("U+000A>" … ">"); isolated left to right, it is drawn whole.
        if (right_to_left)
            shown += QChar(left_to_right_isolate) + mark + QChar(pop_directional_isolate);
        else
            shown += mark;
    }
    if (right_to_left)
        shown += QChar(pop_directional_isolate);
    return shown;
}
