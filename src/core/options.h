// Front half of main: argument vector, options, configuration selection,
// access check, configuration load and the colour rule.
#pragma once

extern int alt_override;        // count of -m/-M options
extern int use_status;          // use the terminal's own status line (-z)
extern int use_color;           // ANSI colour sequences on the screen (-c)
extern int dialog_attr;         // attribute of menus and dialogs (-c on gives bold)
extern int use_attr;            // reverse/highlight attributes used (-a)
extern int literal_mode;        // characters <32 or >127 shown untranslated (-l)
extern char term_type[32];      // terminal type name: TERM, -t, or "dumb"
extern int st_attr;             // attribute of the status line (colour rule)

// The program's entry point; returns the exit status.
int velotra_main(int argc, char **argv);

// Build date shown by -h, in the form "Feb 26 1996".
const char *build_date();
