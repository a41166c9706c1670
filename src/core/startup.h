// The back half of main: port, screen, terminal mode and shutdown.
#pragma once

// Local state of main that the front half (arguments, access, configuration)
// hands to the back half.
struct StartOptions {
    int setup = 0;                  // -s: setup menus before the port is opened
    int doinit = 1;                 // cleared by -o
    int keyval = 0;                 // command key chosen by -m (27) / -M (128)
    const char *dial_entry = nullptr; // -d entry, or null
    // Long options; null or 0 when not given.
    const char *device = nullptr;   // --device: a direct session on this device
    long speed = 0;                 // --speed, bits per second
    const char *mode = nullptr;     // --mode, checked: "8N1" and the like
    const char *flow = nullptr;     // --flow: "none", "rtscts" or "xonxoff"
    const char *log = nullptr;      // --log: the session log file
    bool log_stamps = false;        // --log-timestamps
    bool no_reconnect = false;      // --no-reconnect
    const char *charset = nullptr;  // --charset: "utf-8" or "cp437"
    int emulation = 0;              // --emulation: VT220, VT102, ANSI or MINIX
};

// Runs from the port opening to the end; returns the exit status.
int startup_main(const StartOptions &opt);

// Runs the callin command, if one is configured (every way out does).
void run_callin();
