// Screen driver (being filled in).
#include "window/screen.h"

int LINES, COLS;
WIN *stdwin;
int dirflush = 1;
char *_tptr;
CELL *scr_image;
const unsigned char pc_to_ascii[256] = {};
int scr_outfd = 1;
void (*scr_sink)(const char *, std::size_t);
void (*scr_onfail)(void);
int scr_write_failed;
int scr_curx = -1, scr_cury = -1, scr_curattr = 255, scr_curcolor = 255, scr_curvis = 1;
ScrCaps scr_caps;
unsigned char scr_box[2][6];
int scr_pending;
CELL scr_pending_cell;

int win_init(int, int, int) { return -1; }
void win_end() {}
void wflush() {}
void wbell() {}
void wleave() {}
void wreturn() {}
int scr_putbyte(int c) { return c; }
void scr_putcap(const char *) {}
void scr_setattr(int, int) {}
void scr_goto(int, int) {}
void scr_putcell(int, int, int, int, int, int) {}
void scr_cursor(int) {}
int scr_acschar(int) { return '.'; }
int scr_boxattr() { return 0; }
