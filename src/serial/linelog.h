// The session log: every byte received from the line, appended to a file the
// user names (--log), raw or a line at a time behind the local time.
#pragma once

#include <cstddef>

// Opens path for the log with the user's ids only, creating it (mode 0600)
// when missing and appending otherwise. A FIFO or a terminal is refused.
// With stamps each received line is written behind the local time
// "YYYY-MM-DD HH:MM:SS.mmm ". 0, or -1 after a message on standard error.
int log_open(const char *path, bool stamps);

// The log toggled by hand (a session command): off, received bytes are not
// written until it is on again. -1 when no log was opened, else the new
// state (1 on, 0 off); -2 when the log has stopped after a failed write.
// log_is_on() tells the state without changing it.
int log_toggle();
int log_is_on();

// A log was opened and is being written, perhaps switched off by hand
// (and SIGXFSZ is ignored for it).
bool log_active();

// A log was opened and has stopped since, because a write to it failed.
bool log_stopped();

// Takes bytes received from the line. They reach the file within a second.
void log_bytes(const char *buf, size_t n);

// Writes out what the log holds; called before the program waits for input
// and at exit, so a quiet line has its log on disk.
void log_flush();

// After a write to the log failed (logging has stopped then): tells the user
// once, in a message window.
void log_report();

// Flushes and closes the log; a failure not yet told goes to standard error
// (the screen is given back by then).
void log_close();
