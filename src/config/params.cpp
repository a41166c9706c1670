#include "config/params.h"

#include "config/macros.h"
#include "core/globals.h"
#include "core/util.h"
#include "serial/privs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

struct Default {
    const char *key;
    const char *value;
    unsigned access;
};

constexpr unsigned pu = PUBLIC, pr = PRIVATE;

// The built-in table, in file order.
constexpr Default defaults[PI_COUNT] = {
    {"pname1", "YUNYzmodem", pu}, {"pname2", "YUNYymodem", pu},
    {"pname3", "YUNYxmodem", pu}, {"pname4", "NDNYzmodem", pu},
    {"pname5", "NDNYymodem", pu}, {"pname6", "YDNYxmodem", pu},
    {"pname7", "YUYNkermit", pu}, {"pname8", "NDYNkermit", pu},
    {"pname9", "", pu}, {"pname10", "", pu}, {"pname11", "", pu}, {"pname12", "", pu},
    {"pprog1", "/usr/bin/sz -vv", pu}, {"pprog2", "/usr/bin/sb -vv", pu},
    {"pprog3", "/usr/bin/sx -vv", pu}, {"pprog4", "/usr/bin/rz -vv", pu},
    {"pprog5", "/usr/bin/rb -vv", pu}, {"pprog6", "/usr/bin/rx -vv", pu},
    {"pprog7", "/usr/bin/kermit -i -l %l -s", pu},
    {"pprog8", "/usr/bin/kermit -i -l %l -r", pu},
    {"pprog9", "", pu}, {"pprog10", "", pu}, {"pprog11", "", pu}, {"pprog12", "", pu},
    {"port", "/dev/cua1", pr},
    {"callin", "", pr},
    {"callout", "", pr},
    {"lock", "/var/spool/uucp", pr},
    {"baudrate", "19200", pu},
    {"bits", "8", pu},
    {"parity", "N", pu},
    {"kermit", "/usr/bin/kermit -l %l -b %b", pr},
    {"kermallow", "Yes", pr},
    {"kermreal", "No", pr},
    {"colusage", "3", pu},
    {"scriptprog", "", pu},
    {"minit", "~^M~AT S7=45 S0=0 L1 V1 X4 &c1 E1 Q0^M", pu},
    {"mreset", "^M~ATZ^M~", pu},
    {"mdialpre", "ATDT", pu},
    {"mdialsuf", "^M", pu},
    {"mdialpre2", "ATDP", pu},
    {"mdialsuf2", "^M", pu},
    {"mdialpre3", "ATX1DT", pu},
    {"mdialsuf3", ";X4D^M", pu},
    {"mconnect", "CONNECT", pu},
    {"mnocon1", "NO CARRIER", pu},
    {"mnocon2", "BUSY", pu},
    {"mnocon3", "NO DIALTONE", pu},
    {"mnocon4", "VOICE", pu},
    {"mhangup", "~~+++~~ATH^M", pu},
    {"mdialcan", "^M", pu},
    {"mdialtime", "45", pu},
    {"mrdelay", "5", pu},
    {"mretries", "10", pu},
    {"mautobaud", "No", pu},
    {"mdropdtr", "Yes", pu},
    {"updir", "", pu},
    {"downdir", "", pu},
    {"scriptdir", "", pu},
    {"escape-key", "^A", pu},
    {"backspace", "DEL", pu},
    {"statusline", "enabled", pu},
    {"hasdcd", "Yes", pu},
    {"rtscts", "Yes", pu},
    {"xonxoff", "No", pu},
    {"zauto", "D", pu},
    {"mfcolor", "YELLOW", pu},
    {"mbcolor", "BLUE", pu},
    {"tfcolor", "WHITE", pu},
    {"tbcolor", "BLACK", pu},
    {"sfcolor", "WHITE", pu},
    {"sbcolor", "RED", pu},
    {"macros", ".macros", pu},
    {"changed", "", pu},
    {"macenab", "Yes", pu},
    {"sound", "Yes", pu},
    {"histlines", "256", pu},
};

constexpr const char *macro_keys[10] = {"pmac1", "pmac2", "pmac3", "pmac4", "pmac5",
                                        "pmac6", "pmac7", "pmac8", "pmac9", "pmac10"};

void notify_default(const char *msg)
{
    std::fprintf(stderr, "%s\n", msg);
}

} // namespace

pars mpars[PI_COUNT + 1];
macs mmacs[11];
void (*cfg_notify)(const char *msg) = notify_default;

void params_reset()
{
    for (int i = 0; i < PI_COUNT; i++) {
        strlcopy(mpars[i].value, defaults[i].value);
        mpars[i].flags = defaults[i].access;
        mpars[i].name = defaults[i].key;
    }
    mpars[PI_COUNT] = pars{};
    for (int i = 0; i < 10; i++) {
        mmacs[i].value[0] = 0;
        mmacs[i].flags = PUBLIC;
        mmacs[i].name = macro_keys[i];
    }
    mmacs[10] = macs{};
}

namespace {
// The tables hold their defaults before main runs.
struct TableInit {
    TableInit() { params_reset(); }
} table_init;
} // namespace

pars *par_find(const char *key)
{
    for (int i = 0; i < PI_COUNT; i++)
        if (std::strcmp(mpars[i].name, key) == 0)
            return &mpars[i];
    return nullptr;
}

unsigned par_builtin_access(int idx) { return defaults[idx].access; }
const char *par_default(int idx) { return defaults[idx].value; }

void read_parms() {}
int parms_read(FILE *, int) { return 0; }
int parms_write(FILE *, int) { return 0; }
int save_config() { return 0; }
const char *home_path(const char *name) { return name; }
int colour_number(const char *) { return -1; }
int cfg_parse_line(char *, CfgLine &) { return -1; }
int cfg_replace_file(const char *, bool, int (*)(FILE *, int), int) { return -1; }
