// A system call that a signal interrupts is made again, but only so often:
// one that fails with EINTR every time (a fault, a storm of signals) ends as
// the error it is instead of holding the program for ever.
#pragma once

constexpr int kInterruptedRetries = 100;
