// The function-key macros: reading and writing their file with the
// configuration line format, and saving it whole.
#include "config/macros.h"

#include "config/params.h"
#include "config/userfile.h"
#include "base/util.h"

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
