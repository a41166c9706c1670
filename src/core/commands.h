// Session commands: what the command key does beyond "x" in a session with
// commands (a direct session, or one given --commands). One table holds them,
// a row per command: its keys, name, help text and handler.
#pragma once

#include <cstdio>

struct StartOptions;

extern int session_commands;   // the commands are on in this session
extern int local_echo;         // typed bytes are shown as well as sent
extern int pulse_ms;           // how long D and R hold DTR or RTS low

// do_terminal's answer when the host began a ZMODEM send that a download
// entry is to answer.
inline constexpr int CMD_AUTOSTART = 0x1000;

struct Command {
    const char *keys;          // the letters that run it (the first is shown)
    const char *name;          // its name in the help window
    const char *help;          // one line of help
    int (*run)(int key);       // 0 to go on, 'x' to end the session
    const char *(*state)();    // the state of a toggle, or null
};

// Takes this run's options: whether commands are on, the pulse length, the
// maps, autostart; the longer history of a direct session.
void commands_start(const StartOptions &opt);

// Runs the command for key c (as do_terminal returned it; CMD_AUTOSTART
// starts the ZMODEM download). Unknown keys do nothing. Returns 'x' when the
// session is to end, else 0.
int run_command(int c);

// The command lines of --help.
void commands_help(FILE *fp);

// True when the host's ZMODEM start is to start a download now: commands on,
// autostart not switched off, and zauto names a download entry in use.
bool autostart_ready();

// The session's field on the status line (where the version stands in a
// session without commands): the scrollback marker, lines skipped, a short
// note, the toggles in force, or the modem lines. False when commands are off
// or there is nothing of these to show (the caller shows the version);
// otherwise the text is in buf.
bool session_field(char *buf, int size);
// Once a second or so: the modem lines looked at again, notes expired.
void session_tick();
// A short note shown in the session field for two seconds.
void session_note(const char *text);
// Lines that scrolled through the terminal window while frames were skipped.
void session_skipped(long lines);
// The scrollback viewer's marker, or null when it is closed.
void session_marker(const char *text);

// The line controls, through the line's operations (also for tests).
void cmd_send_break();
void cmd_toggle_line(bool dtr);   // DTR or RTS up or down
void cmd_pulse_line(bool dtr);    // DTR or RTS low for pulse_ms, then up
int line_dtr_up();                // what DTR / RTS were last set to
int line_rts_up();
