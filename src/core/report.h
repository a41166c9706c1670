// One way to tell the user something, whatever the screen is doing: a message
// box while the screen is up, standard error before it comes up and after it
// has been given back.
#pragma once

// A message the program goes on after. While the screen is up: a message box
// for werror's two seconds. Otherwise "velotra: <text>" and a newline on
// standard error, then the same pause, so that a screen coming up next does
// not hide the text at once.
void report(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Text for standard error, written exactly as formatted (no prefix, no
// newline added). When the screen is up it is given back first, for good, so
// that the text lands on a sane terminal: the last words before the program
// stops, and messages whose wording and pause are fixed by their caller.
void report_stderr(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
