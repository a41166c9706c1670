// The function-key macros: reading and writing their file with the
// configuration line format, and saving it whole.
#include "config/macros.h"

#include "config/params.h"
#include "config/setup.h"
#include "config/userfile.h"
#include "core/options.h"
#include "core/util.h"
#include "window/window.h"

#include <cstring>
#include <string>

namespace {
// Longest line the writer produces for a macro (see parms_read).
constexpr int MACRO_LINE = 2 + 1 + 16 + 1 + (MACRO_LEN - 1) + 1;
// Ten macros, and one line of slack as files have always been read.
constexpr int MACRO_FILE_LINES = 11;

macs *mac_find(const char *key)
{
    for (int i = 0; mmacs[i].name; i++)
        if (std::strcmp(mmacs[i].name, key) == 0)
            return &mmacs[i];
    return nullptr;
}
} // namespace

int macros_read(FILE *fp, int glob)
{
    char buf[MACRO_LINE + 1];
    for (int n = 0; n < MACRO_FILE_LINES && std::fgets(buf, sizeof buf, fp); n++) {
        CfgLine l;
        if (cfg_parse_line(buf, l) < 0)
            continue;
        if (macs *rec = mac_find(l.key))
            cfg_store(l, glob, rec->value, sizeof rec->value, rec->flags);
    }
    return 0;
}

int macros_write(FILE *fp, int)
{
    for (int i = 0; mmacs[i].name; i++) {
        const macs &m = mmacs[i];
        if (!(m.flags & PUBLIC) || !(m.flags & USER_CHANGED))
            continue;
        if (std::fprintf(fp, "%s %-16.16s %s\n", "pu", m.name, m.value) < 0)
            return -1;
    }
    return 0;
}

int save_macros()
{
    if (std::strcmp(P_CHANGED, "CHANGED") != 0)
        return 0;
    if (!P_MACROS[0]) {
        cfg_notify("ERROR: Macros have changed but no filename is set!");
        return -1;
    }
    const char *path = home_path(P_MACROS);
    if (replace_file(path, true, [](FILE *fp) { return macros_write(fp, 0); }) < 0) {
        std::string m = std::string("Cannot write macros file ") + path;
        cfg_notify(m.c_str());
        return -1;
    }
    cfg_notify("Macros saved");
    strlcopy(P_CHANGED, "SAVED");
    return 0;
}

namespace {
// The key that picks macro i (F1..F9 are "1".."9", F10 is "A").
char macro_letter(int i) { return i < 9 ? static_cast<char>('1' + i) : 'A'; }

void show_macro(WIN *w, int i)
{
    wlocate(w, 0, i + 1);
    wprintf(w, " %c : %.67s", macro_letter(i), mmacs[i].value);
    wclreol(w);
}
} // namespace

void edit_macros()
{
    WIN *w = wopen(3, 7, 75, 21, BORDER_DOUBLE, dialog_attr, menu_fg, menu_bg, 0, 0, 1);
    if (!w)
        return;
    wtitle(w, TITLE_CENTER, "F1 to F10 Macros");
    for (int i = 0; i < 10; i++)
        show_macro(w, i);
    wredraw(w, 1);

    bool first = true;
    for (;;) {
        wlocate(w, 1, 14);
        wputs(w, " (LEGEND: ^M = C-M, ^L = C-L, ^G = C-G, ^R = C-R, ^~ = pause 1 second)");
        int c = choose_setting(w, 1, 12, "Change which setting?  (Esc to exit) ", first);
        if (c == 10)
            break;
        int i = c >= '1' && c <= '9' ? c - '1' : c == 'A' ? 9 : -1;
        if (i < 0)
            continue;
        edit_macro(w, 5, i + 1, &mmacs[i], 72, MACRO_LEN);
        // Any visit counts as a change, so the next save writes the file.
        strlcopy(P_CHANGED, "CHANGED");
        show_macro(w, i);
    }
    wclose(w, 1);
}
