// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

// How a reply from the device is shown in the log: its text when it is well-formed UTF-8 with
// something left after trimming, as one line that reads as received (visible_text: "<U+000A>" for
// a line feed inside it), otherwise its bytes in hex ("0D 0A"); "(empty)" for no bytes.
[[nodiscard]] QString format_response(const QByteArray &payload);
