// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// A value that a device sent (a reply, a name) as one line that reads as received.
//
// Marked: every character that would break the line or reorder the text around it (line feed,
// carriage return, vertical tab, form feed, NEL, U+2028, U+2029, the bidirectional embeddings and
// overrides U+202A–U+202E and isolates U+2066–U+2069), and every other C0 or C1 control and DEL.
// Each is shown as "<U+XXXX>", its code point in four upper-case hex digits, and never acts.
// A "<" that the text holds right before "U+" is marked as well ("<U+003C>"), so every "<U+" in
// the result starts a mark and a mark cannot be forged by the text itself; everything else,
// backslashes included, is shown as it is.
//
// Text that holds a right-to-left character (bidirectional class R, AL or AN) is wrapped in
// FIRST STRONG ISOLATE … POP DIRECTIONAL ISOLATE: it keeps its own direction and cannot reorder
// what stands beside it. Each mark in it is wrapped in LEFT-TO-RIGHT ISOLATE … POP DIRECTIONAL
// ISOLATE, so that it is drawn whole. These isolates are the only such characters left unmarked.
[[nodiscard]] QString visible_text(const QString &text);
