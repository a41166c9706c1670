// The session as the layers below the core see it: the terminal window, the
// status line and the emulation in force, and the core's functions that act
// on them. The dialer, the script runs and the setup menus work on these,
// but they sit below the core; so the core puts its functions in when the
// program starts (status_hooks_install), as it gives the emulator its output
// hooks. Until then the hooks do nothing.
#pragma once

struct WIN;
extern WIN *us;                 // terminal window
extern WIN *st;                 // status line window, often null
extern int tempst;              // the status line is temporary: terminal mode closes it
extern int terminal;            // emulation in force: 1 VT102, 2 MINIX, 3 ANSI
extern int num_hist_lines;      // history lines of the terminal window
extern int bogus_dcd;           // carrier taken as present without a carrier line
// Set when terminal mode ended because the user's terminal went away (end of
// input, a hard error, or the screen could not be written).
extern int terminal_gone;

struct CoreHooks {
    // (Re)creates the terminal window and the status line for emulation
    // type; with do_init the emulator is set up afresh.
    void (*init_emul)(int type, int do_init);
    void (*show_status)();               // the whole status line
    void (*mode_status)();               // its speed and framing
    void (*scriptname)(const char *s);   // its script field
    void (*timer_update)();              // carrier and online time
    void (*status_close)(int redraw);    // closes the status line (also a temporary one)
    void (*status_reopen)();             // opens it again in new colours
    // Shows bytes from the line in the terminal window as terminal mode
    // does (parity, input map, hex view) and brings the screen up to date.
    void (*show_line)(const char *buf, int n);
};
extern CoreHooks core_hooks;

// The program is on its way out: from now on the user's terminal has ms
// milliseconds in all to take what is written (a terminal that stopped
// reading must not hold the line and the lock). The screen driver drops its
// output after that, the keyboard's modes are put back without waiting. The
// first call starts the clock; later ones change nothing.
void leave_within(int ms);
// Milliseconds left of that time, 0 once it is over, -1 when not leaving.
int leave_ms_left();
