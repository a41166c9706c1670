// Starting other programs: the callout and callin commands, login scripts.
#pragma once

// Runs a command line in a child and waits for it. A trailing "&" is cut off
// the line and the command runs in the background (result 0, not waited
// for). Otherwise returns the status as m_wait gives it (255 in the low byte
// when the command could not be started), or -1 when no child could be made
// or the wait failed.
int fastsystem(char *cmd);

// Replaces the process with the command line: through /bin/sh when it holds
// shell characters, else run directly after removing backslashes (in place)
// and splitting into words. Returns -1 only when that fails.
int exec_command(char *cmd);

// Splits line in place into words ('...' and "..." group). Stores a null
// pointer after the last word and returns the count, or -1 when max words
// were reached.
int split_words(char *line, char **words, int max);

// Sets NAME=value in the environment of this process and of its later
// children. 0, or -1 when out of memory (environment unchanged).
int mysetenv(const char *name, const char *value);

// The command line with %b replaced by the speed and %l by the device, cut to
// 127 characters. Points to static text overwritten by the next call.
char *expand_cmd(const char *cmd);
