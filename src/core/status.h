// The terminal window, the status line and the online timer.
#pragma once

#include <ctime>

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

extern int terminal;            // emulation in force: 1 VT102, 2 MINIX, 3 ANSI

struct WIN;
extern WIN *us;                 // terminal window
extern WIN *st;                 // status line window, often null
extern int tempst;              // the status line is temporary: terminal mode closes it
extern long online;             // seconds online, -1 when offline
extern int bogus_dcd;           // carrier taken as present without a carrier line
extern int num_hist_lines;      // history lines of the terminal window

// Clock of the online timer; replaced by tests.
extern time_t (*status_clock)();
