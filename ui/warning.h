// SPDX-License-Identifier: MIT
#pragma once

#include "rules/text_keys.h"

class Narrator;
class QWidget;

// A modal warning box over `parent`: titled "Notice" in the current language, the text of
// `message`, one button to close it.
void show_warning(QWidget *parent, const Narrator &narrator, TextKey message);
