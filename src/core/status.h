// The terminal window, the status line and the online timer.
#pragma once

#include <ctime>

#include "base/session.h"

// (Re)creates the terminal window us and the status window st. With do_init the
// emulator hooks are installed and the emulator is reset for emulation type;
// otherwise the emulator is only pointed at the new window.
void init_emul(int type, int do_init);
// After the screen was rebuilt at a new size (the old windows closed first):
// as init_emul without full set-up, giving the new terminal window the old
// one's cursor position (kept inside the window) and attribute.
void reinit_emul(int type, int x, int y, int attr);

// The whole status line, and its fields one by one. None does anything
// without a status window.
void show_status();
void mode_status();             // speed and framing
void time_status();             // online state and time
void curs_status();             // cursor-key mode
void scriptname(const char *s); // running script name, or the version when empty
// A word on the line ("line lost", "line back") in the version field, kept
// across redraws; null puts the version back.
void line_status(const char *note);
// Redraws the field a session with commands shows in place of the version
// (session_field), unless a line note stands there.
void session_status();

void updtime();                 // redraw the online field when it changed
void timer_update();            // check carrier, advance online time
void ret_csr();                 // terminal cursor back to the cursor of us

// The one close of the status window: closes st (redrawing what it covered
// when redraw) and forgets that it was temporary. Nothing without one.
void status_close(int redraw);
// Closes the status line and opens it again at its place, in the colours in
// force now.
void status_reopen();

// Puts the functions above into the lower layers' hooks (base/session.h).
void status_hooks_install();

extern long online;             // seconds online, -1 when offline

// Clock of the online timer; replaced by tests.
extern time_t (*status_clock)();
