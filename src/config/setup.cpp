/*
 * Answers the setup calls with fixed results; mark_changed alone alters a record, adding both
 * levels' changed bits to its flags and leaving its access bits as they were.
 */
#include "config/setup.h"

#include "config/params.h"

int config(int) { return 0; }
void menu_paths() {}
void menu_protocols() {}
void menu_serial() {}
void menu_modem() {}
void menu_screen() {}
void save_dfl() {}
void save_as() {}
void edit_protocol(WIN *, int) {}
void edit_parm(WIN *, int, int, pars *, int, int) {}
void edit_macro(WIN *, int, int, macs *, int, int) {}
void set_parm(pars *, const char *) {}
void mark_changed(pars *p) { p->flags |= GLOBAL_CHANGED | USER_CHANGED; }
const char *yesno(int flag) { return flag ? "Yes" : "No "; }
int get_choice() { return 10; }
