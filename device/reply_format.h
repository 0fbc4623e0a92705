// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

// How a reply from the device is shown in the log: its text when it is well-formed UTF-8 with
// something left after trimming, otherwise its bytes in hex ("0D 0A"); "(empty)" for no bytes.
[[nodiscard]] QString format_response(const QByteArray &payload);
