// The setup menus: the top "configuration" menu of -s, its five sub-menus,
// the saves, and the small editing helpers the menus, the communication
// parameters dialog, the macro editor and the dialing directory share.
#pragma once

struct WIN;
struct pars;
struct macs;

// The setup menu. Returns 1 when the user chose "Exit from Velotra" (the
// program then ends with status 0), 0 to go on into terminal mode.
int config(int setup);

// The items of the top menu.
void menu_paths();      // "Filenames and paths"
void menu_protocols();  // "File transfer protocols"
void menu_serial();     // "Serial port setup"
void menu_modem();      // "Modem and dialing"
void menu_screen();     // "Screen and keyboard"
void save_dfl();        // saves under the configuration name in force
void save_as();         // asks for a new configuration name (administrator only)
void edit_macros();     // the F1 to F10 macro editor

// Edits entry n (0..11) of the protocol table on row n + 1 of w.
void edit_protocol(WIN *w, int n);

// Edits the value of p in place at (x, y) of w with a field of width
// columns; limit is the size of the value with its NUL. A private parameter
// is refused ("You are not allowed to change this parameter") unless the
// real user is the administrator. Marks p changed, also after Esc.
// Returns 0 when the edit was accepted with Return, -1 when it was left with
// Esc (or the keyboard went away), -2 when the parameter may not be changed.
int edit_parm(WIN *w, int x, int y, pars *p, int width, int limit);
// The same for a macro record.
int edit_macro(WIN *w, int x, int y, macs *m, int width, int limit);
// Stores text in p (cut to fit) with the same access check; marks p changed.
// 0, or -1 when refused.
int set_parm(pars *p, const char *text);
// Marks p changed at both levels, without an access check.
void mark_changed(pars *p);
// "Yes" when flag is true, else "No " (with a trailing blank).
const char *yesno(int flag);
// One key, lower-case letters raised to upper case; Return, line feed and
// Esc (and a keyboard that has gone away) give 10.
int get_choice();
// get_choice under a menu's prompt ("Change which setting? ...") at (x, y)
// of w. The prompt is written (and the rest of its row cleared) while first
// is true, which it then clears; later calls only put the cursor back after
// it.
int choose_setting(WIN *w, int x, int y, const char *prompt, bool &first);
