// Terminal mode: host bytes through the emulator to the screen, keys to the host.
#pragma once

#include "base/session.h"   // terminal_gone

// Runs terminal mode until the command key and a command letter are typed (or
// the host sends the remote-exit sequence, which gives 'x'); returns the letter.
int do_terminal();

// The emulator's output hook: writes bytes to the port. len 0 means up to the
// terminating zero byte. Under mark parity every byte leaves with bit 8 set.
void do_output(const char *s, int len);

// The emulator's keyboard-mode hook: keypad mode and cursor-key mode changed.
void kb_handler(int keypad, int cursor);

// Text naming the command key for the status line ("CTRL-A " or "ALT-").
// One static buffer, overwritten by the next call.
const char *esc_key();

extern int cursormode;             // cursor-key mode reported by the emulator, 1 = normal

// A lost line is waited for and taken up again (cleared by --no-reconnect).
extern int line_reconnect;

// After a suspension: puts the user's terminal back into terminal mode's
// transparent mode when terminal mode had it (Ctrl-S, Ctrl-Q and 8-bit bytes
// must keep reaching the host).
void term_resume_modes();

// From now on a terminal that can no longer be written ends terminal mode
// (and so the program) in order.
void term_watch_screen();

// Shows n bytes the line sent outside terminal mode (the dialer read them)
// as terminal mode shows them, without the remote-exit or ZMODEM watch, and
// flushes the screen.
void show_line_input(const char *buf, int n);

// While a session command's window covers the terminal window: waits up to
// tmout milliseconds for a key, reading the line meanwhile (host output is
// logged and drawn into the terminal window as ever). Returns 1 when a key
// is ready, 0 when the time passed, 'x' when the host sent the remote-exit
// sequence and CMD_AUTOSTART when it began a ZMODEM send.
int term_pump(int tmout);
