// SPDX-License-Identifier: MIT
#pragma once

// Writes a bell character and a line end to standard output, when the process has one that can
// take them now. A closed, broken or full standard output is skipped: it must never stop a delivery.
// It counts on the process ignoring SIGPIPE (the application sets that up as it starts), so that a
// pipe whose reader has gone fails the write instead of ending the process.
void ring_bell();
