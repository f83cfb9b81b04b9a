// The process's signals as its ends use them, and the one-byte wake of a
// poll: each step here is async-signal-safe.
#pragma once

// Gives the signal its default action, unblocks it and raises it again: the
// program ends (or, for SIGTSTP, stops) as it would have without a handler.
void Raise_Default(int number);

// Installs handler for each crash signal (SIGQUIT, SIGABRT, SIGSEGV, SIGBUS,
// SIGFPE, SIGILL) that is at its default action; one ignored or handled
// already (by a sanitizer, say) is left so. The handler runs once: the
// signal is at its default again when it is called.
void Install_Crash_Handlers(void (*handler)(int number));

// Writes one byte to fd, a non-blocking pipe or eventfd that wakes a poll;
// a full pipe already holds a wake-up, so a failed write is no loss.
void Wake_Fd(int fd);
// Writes the one byte event to fd, a non-blocking pipe whose reader tells
// its wake-ups apart by their bytes; a full pipe already holds a wake-up.
void Wake_Fd(int fd, char event);
