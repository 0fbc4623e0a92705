// SPDX-License-Identifier: MIT
#pragma once

// Started with standard input, output or error closed, the next file the process opens would take
// that descriptor, and whatever is written to "standard output" (the bell) would go into it. Call
// first in main(): every closed one of descriptors 0, 1 and 2 is opened on /dev/null.
void reopen_closed_standard_streams();

// A write to a pipe whose reader has gone (the bell on standard output, say) would end the process
// with SIGPIPE; ignored, the write fails with EPIPE and the program goes on. The App calls it as it
// is built.
void ignore_broken_pipes();
