// Process-wide start-up state of the program core. main() gives these their
// values before anything else runs; the comment on each says who changes it.
#pragma once

#include <sys/types.h>

struct WIN;

inline constexpr const char *Version = "@(#)Velotra V1.71 1995";

// Compiled-in library directory (global configuration files, access file).
#ifndef VELOTRA_LIBDIR
#define VELOTRA_LIBDIR "/var/lib/velotra"
#endif

extern short portfd;            // serial port descriptor, -1 when closed (port opening)
extern long online;             // seconds online, -1 when offline (status line)
extern int escape;              // command key value, 1 = Ctrl-A (keyboard set-up)
extern int alt_override;        // count of -m/-M options
extern int use_status;          // use the terminal's own status line (-z)
extern int use_color;           // ANSI colour sequences on the screen (-c)
extern int dialog_attr;         // attribute of menus and dialogs (-c on gives bold)
extern int use_attr;            // reverse/highlight attributes used (-a)
extern int literal_mode;        // characters <32 or >127 shown untranslated (-l)
extern char term_type[32];      // terminal type name: TERM, -t, or "dumb"
extern char lockfile[256];      // path of the port lock file, empty when none
extern WIN *us;                 // terminal window (status line unit)
extern WIN *st;                 // status line window, often null
extern int tempst;              // the status line is temporary
extern int direct_line;         // --device: a board or adapter, not a modem (options)
extern int bogus_dcd;           // carrier taken as present without a carrier line
extern volatile int size_changed; // a window-size change is pending (signals)
extern uid_t real_uid;          // invoking user
extern gid_t real_gid;
extern uid_t eff_uid;           // the program's own ids
extern gid_t eff_gid;
extern int menu_fg, menu_bg;    // menu colours
extern int tfcolor, tbcolor;    // terminal window colours
extern int sfcolor, sbcolor;    // status line colours
extern int st_attr;             // attribute of the status line
extern int num_hist_lines;      // history lines of the terminal window
extern char home_dir[256];      // the user's home directory
extern char username[16];       // the user's login name
extern char global_conf_path[256];
extern char user_conf_path[256];

// The library directory in force: the compiled-in one, or VELOTRA_LIBDIR from the
// environment for local runs and tests -- the latter only while the program holds
// no ids other than the user's.
const char *libdir();
