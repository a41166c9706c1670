// Login scripts: the external script interpreter run on the serial line after
// a connection, with its messages shown in the terminal window.
#pragma once

#include <cstddef>
#include <sys/types.h>

// The script name, user name and password of the current (or last) run.
extern char script_file[32];
extern char script_user[32];
extern char script_pass[32];
// Process id of the last script child: 0 before the first run, -1 after a
// failed attempt to create it.
extern pid_t script_pid;

// Runs "<scriptprog> <name>" (after %b/%l expansion) in the script directory
// with the serial port as its standard input and output and its standard
// error shown through the emulator; LOGIN and PASS are set in its
// environment only, and it runs with the invoking user's ids alone. The
// interrupt key kills it. Returns -1 when the script directory cannot be
// entered, else 0 once the script has ended.
int do_script(const char *name, const char *user, const char *pass);

// A program that works on the serial line: a script interpreter, a file
// transfer program.
struct LineProgram {
    const char *cmd = "";        // command line; %b and %l are expanded
    const char *what = "the program";   // what it is, for messages
    const char *dir = "";        // runs there, made first when missing; "" stays
    bool line_io = true;         // standard input and output are the line
    int err_fd = -1;             // standard error: this descriptor, or -1 for show
    void (*show)(const char *buf, size_t n) = nullptr;  // its standard error
    int (*set_env)() = nullptr;  // sets its environment; -1 when that failed
    bool watch_keys = false;     // Ctrl-C or the command key ends it
};

// Runs the program with the user's ids only, in a process group of its own,
// with all of the program's other descriptors closed, and waits for it
// while its standard error is shown. Line input read but given back
// (port_unread) is shown first, as terminal mode would show it. Returns its
// wait status as m_wait gives it, or -1 when it could not be started (after
// a message).
int run_line_program(const LineProgram &prog);
// The last program run was ended by the user (Ctrl-C, the command key, the
// interrupt key).
bool line_program_killed();

// A non-empty dir: remember the working directory (the first time only) and
// change to dir (taken under the home directory unless it starts with "/").
// An empty dir: go back to the remembered directory, if any. Returns 0, or -1
// after showing "Cannot chdir to ...".
int change_dir(const char *dir);

// Ends what is left of the last script's process group (the script, or
// processes it left behind on the line): SIGTERM, SIGKILL after a short
// grace (at once when at_once), and waits until the group is gone, up to a
// bound. Nothing when there is none. Safe in a signal handler.
void end_script_group(bool at_once = false);

// Interrupt handler while a script runs: kills the script.
void kill_script(int sig);
