// One way to tell the user something, whatever the screen is doing: a message
// box while the screen is up, standard error before it comes up and after it
// has been given back.
//
// A message that may come with or without the screen goes through report.
// These deliberately do not:
// - werror: the messages of the setup menus, terminal mode, the dialer and
//   script runs, which are only ever shown with the screen up;
// - standard error: the command line, the access check, the configuration
//   and the terminal description (all before the screen exists); the port's
//   opening messages, whose wording and pause are fixed ("Some loser didn't
//   leave correctly... fixing"); the log's last failure, told as the
//   program ends; and leave's own last words, after the screen is given back.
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

// The screen's part in reporting. The screen lives in a layer above this one,
// so the window layer puts its functions in when the program starts
// (report_through_window); until then reports go to standard error alone,
// without the pause.
struct ReportScreen {
    bool (*up)() = nullptr;                   // the screen is up
    void (*box)(const char *text) = nullptr;  // werror's box and pause (only the pause without a screen)
    void (*give_back)() = nullptr;            // closes the screen for good
};
extern ReportScreen report_screen;
