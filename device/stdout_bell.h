// SPDX-License-Identifier: MIT
#pragma once

// Writes a bell character and a line end to standard output, when the process has one that can
// take them now. A closed, broken or full standard output is skipped: it must never stop a delivery.
void ring_bell();
