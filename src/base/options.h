// The start-up options: one record the option tables fill from VELOTRA and
// the command line, read by each unit when it initialises, and the flags of
// the single-letter options that every layer looks at.
#pragma once

// The command line's settings. Filled before anything initialises; each
// owner takes what concerns it from here (the emulator its character set,
// the line code its stop bits and the user's-ids rule, the screen driver the
// terminal's character set), so no option writes another unit's state.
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
    bool commands = false;          // --commands: session commands without --device
    int pulse_ms = 0;               // --pulse: length of a DTR/RTS pulse
    int map_in = 0, map_out = 0;    // --map-in, --map-out: MAP_* bits
    bool no_autostart = false;      // --no-autostart
    // Worked out once the configuration is loaded (options_settle).
    int stopbits = 0;               // 1 or 2 when --mode or --device chose them, else 0
    bool port_as_user = false;      // the device is opened with the user's own ids
    bool any_speed = false;         // speeds outside the old table are set as they are (--speed, --device)
    int host_charset = 0;           // 0 as configured, 1 UTF-8, 2 CP437 (--charset)
    int term_utf8 = 0;              // the user's terminal takes UTF-8 (looked at only with --charset)
};

// The record of this run. Tests fill it before calling an owner's set-up.
extern StartOptions start_opts;

// Host character sets of StartOptions::host_charset.
inline constexpr int OPT_CHARSET_AS_CONFIGURED = 0;
inline constexpr int OPT_CHARSET_UTF8 = 1;
inline constexpr int OPT_CHARSET_CP437 = 2;

// Flags of the single-letter options (and the colour rule), set while the
// command line is read, as the command line's description prescribes; the
// screen driver and the dialogs read them.
extern int alt_override;        // count of -m/-M options
extern int use_status;          // use the terminal's own status line (-z)
extern int use_color;           // ANSI colour sequences on the screen (-c)
extern int dialog_attr;         // attribute of menus and dialogs (-c on gives bold)
extern int use_attr;            // reverse/highlight attributes used (-a)
extern int literal_mode;        // characters <32 or >127 shown untranslated (-l)
extern char term_type[32];      // terminal type name: TERM, -t, or "dumb"
extern int st_attr;             // attribute of the status line (colour rule)

// --device: a board or adapter, not a modem.
inline bool direct_line()
{
    return start_opts.device != nullptr;
}
