// Definitions of the program core's process-wide start-up state, with the
// values it has before main runs, and the library directory in force.
#include "core/globals.h"

#include <cstdlib>
#include <unistd.h>

short portfd = -1;
long online = -1;
int escape = 1;
int alt_override = 0;
int use_status = 0;
int use_color = 0;
int dialog_attr = 0;
int use_attr = 1;
int literal_mode = 0;
char term_type[32] = "dumb";
char lockfile[256] = "";
WIN *us = nullptr;
WIN *st = nullptr;
int tempst = 0;
int direct_line = 0;
int bogus_dcd = 0;
volatile int size_changed = 0;
uid_t real_uid = 0;
gid_t real_gid = 0;
uid_t eff_uid = 0;
gid_t eff_gid = 0;
int menu_fg = 3, menu_bg = 4;
int tfcolor = 7, tbcolor = 0;
int sfcolor = 7, sbcolor = 1;
int st_attr = 0;
int num_hist_lines = 256;
char home_dir[256] = "";
char username[16] = "";
char global_conf_path[256] = "";
char user_conf_path[256] = "";

const char *libdir()
{
    const char *o = std::getenv("VELOTRA_LIBDIR");
    if (o && *o && getuid() == geteuid() && getgid() == getegid())
        return o;
    return VELOTRA_LIBDIR;
}
