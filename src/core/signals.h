// Signal handlers and the one way out on errors.
#pragma once

// How long, in all, the user's terminal gets to take the last screen output
// on every way out before the rest is dropped.
inline constexpr int LEAVE_MS = 2000;

extern volatile int size_changed; // a window-size change is pending (sig_winch sets it)

// Gives the screen back, restores and closes the port, removes the lock file,
// runs the callin command, gives the device back, writes msg to standard error
// and exits with status 1.
[[noreturn]] void leave(const char *msg);

void sig_fatal(int sig);        // hang up, reset, leave
void sig_suspend(int sig);      // give the terminal back, stop, repaint on continue
void sig_winch(int sig);        // note a window-size change for terminal mode

// From the moment the screen is up until install_signals: a signal that
// would end the program gives the terminal back first, then has its default
// effect.
void install_screen_guard();

// The dispositions of terminal mode: every catchable signal is fatal, except
// those ignored, SIGTSTP, SIGWINCH, SIGCHLD and SIGCONT.
void install_signals();
