// The parameter table with its built-in defaults, the configuration files
// (reading, writing, the start-up load) and the colour names.
#include "config/params.h"

#include "config/macros.h"
#include "config/userfile.h"
#include "base/options.h"
#include "base/report.h"
#include "base/util.h"
#include "base/privs.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Short forms for the access column; they match the words "pu" and "pr" that open a line in the
// files.
constexpr unsigned pu = PUBLIC, pr = PRIVATE;

// One row per parameter, naming the index it must sit at: the build checks
// below that no row is out of place, missing or keyed differently from its
// index, so a row moved by mistake cannot read as another parameter.
#define PAR(idx, key, value, access) ParRow{PI_##idx, #idx, key, value, access}

// The built-in table, in file order.
constexpr ParRow defaults[] = {
    PAR(PNAME1, "pname1", "YUNYzmodem", pu),
    PAR(PNAME2, "pname2", "YUNYymodem", pu),
    PAR(PNAME3, "pname3", "YUNYxmodem", pu),
    PAR(PNAME4, "pname4", "NDNYzmodem", pu),
    PAR(PNAME5, "pname5", "NDNYymodem", pu),
    PAR(PNAME6, "pname6", "YDNYxmodem", pu),
    PAR(PNAME7, "pname7", "YUYNkermit", pu),
    PAR(PNAME8, "pname8", "NDYNkermit", pu),
    PAR(PNAME9, "pname9", "", pu),
    PAR(PNAME10, "pname10", "", pu),
    PAR(PNAME11, "pname11", "", pu),
    PAR(PNAME12, "pname12", "", pu),
    PAR(PPROG1, "pprog1", "/usr/bin/sz -vv", pu),
    PAR(PPROG2, "pprog2", "/usr/bin/sb -vv", pu),
    PAR(PPROG3, "pprog3", "/usr/bin/sx -vv", pu),
    PAR(PPROG4, "pprog4", "/usr/bin/rz -vv", pu),
    PAR(PPROG5, "pprog5", "/usr/bin/rb -vv", pu),
    PAR(PPROG6, "pprog6", "/usr/bin/rx -vv", pu),
    PAR(PPROG7, "pprog7", "/usr/bin/kermit -i -l %l -s", pu),
    PAR(PPROG8, "pprog8", "/usr/bin/kermit -i -l %l -r", pu),
    PAR(PPROG9, "pprog9", "", pu),
    PAR(PPROG10, "pprog10", "", pu),
    PAR(PPROG11, "pprog11", "", pu),
    PAR(PPROG12, "pprog12", "", pu),
    PAR(PORT, "port", "/dev/cua1", pr),
    PAR(CALLIN, "callin", "", pr),
    PAR(CALLOUT, "callout", "", pr),
    PAR(LOCK, "lock", "/var/spool/uucp", pr),
    PAR(BAUDRATE, "baudrate", "19200", pu),
    PAR(BITS, "bits", "8", pu),
    PAR(PARITY, "parity", "N", pu),
    PAR(KERMIT, "kermit", "/usr/bin/kermit -l %l -b %b", pr),
    PAR(KERMALLOW, "kermallow", "Yes", pr),
    PAR(KERMREAL, "kermreal", "No", pr),
    PAR(COLUSAGE, "colusage", "3", pu),
    PAR(SCRIPTPROG, "scriptprog", "", pu),
    PAR(MINIT, "minit", "~^M~AT S7=45 S0=0 L1 V1 X4 &c1 E1 Q0^M", pu),
    PAR(MRESET, "mreset", "^M~ATZ^M~", pu),
    PAR(MDIALPRE, "mdialpre", "ATDT", pu),
    PAR(MDIALSUF, "mdialsuf", "^M", pu),
    PAR(MDIALPRE2, "mdialpre2", "ATDP", pu),
    PAR(MDIALSUF2, "mdialsuf2", "^M", pu),
    PAR(MDIALPRE3, "mdialpre3", "ATX1DT", pu),
    PAR(MDIALSUF3, "mdialsuf3", ";X4D^M", pu),
    PAR(MCONNECT, "mconnect", "CONNECT", pu),
    PAR(MNOCON1, "mnocon1", "NO CARRIER", pu),
    PAR(MNOCON2, "mnocon2", "BUSY", pu),
    PAR(MNOCON3, "mnocon3", "NO DIALTONE", pu),
    PAR(MNOCON4, "mnocon4", "VOICE", pu),
    PAR(MHANGUP, "mhangup", "~~+++~~ATH^M", pu),
    PAR(MDIALCAN, "mdialcan", "^M", pu),
    PAR(MDIALTIME, "mdialtime", "45", pu),
    PAR(MRDELAY, "mrdelay", "5", pu),
    PAR(MRETRIES, "mretries", "10", pu),
    PAR(MAUTOBAUD, "mautobaud", "No", pu),
    PAR(MDROPDTR, "mdropdtr", "Yes", pu),
    PAR(UPDIR, "updir", "", pu),
    PAR(DOWNDIR, "downdir", "", pu),
    PAR(SCRIPTDIR, "scriptdir", "", pu),
    PAR(ESCAPE_KEY, "escape-key", "^A", pu),
    PAR(BACKSPACE, "backspace", "DEL", pu),
    PAR(STATUSLINE, "statusline", "enabled", pu),
    PAR(HASDCD, "hasdcd", "Yes", pu),
    PAR(RTSCTS, "rtscts", "Yes", pu),
    PAR(XONXOFF, "xonxoff", "No", pu),
    PAR(ZAUTO, "zauto", "D", pu),
    PAR(MFCOLOR, "mfcolor", "YELLOW", pu),
    PAR(MBCOLOR, "mbcolor", "BLUE", pu),
    PAR(TFCOLOR, "tfcolor", "WHITE", pu),
    PAR(TBCOLOR, "tbcolor", "BLACK", pu),
    PAR(SFCOLOR, "sfcolor", "WHITE", pu),
    PAR(SBCOLOR, "sbcolor", "RED", pu),
    PAR(MACROS, "macros", ".macros", pu),
    PAR(CHANGED, "changed", "", pu),
    PAR(MACENAB, "macenab", "Yes", pu),
    PAR(SOUND, "sound", "Yes", pu),
    PAR(HISTLINES, "histlines", "256", pu),
    PAR(NETLINES, "netlines", "Yes", pr),
};

#undef PAR

// A new parameter needs its index, its row and this literal 78 changed together, or the build
// stops here.
static_assert(std::size(defaults) == PI_COUNT && PI_COUNT == 78, "the table holds 78 parameters");
static_assert(par_rows_agree(defaults, std::size(defaults)),
              "a row of the parameter table is out of place or its key differs from its index");

constexpr const char *macro_keys[10] = {"pmac1", "pmac2", "pmac3", "pmac4", "pmac5",
                                        "pmac6", "pmac7", "pmac8", "pmac9", "pmac10"};

// The text goes through "%s" because messages may hold a file path, and a percent sign in it must
// not be taken as a format.
void notify_default(const char *msg)
{
    report("%s", msg);
}

} // namespace

// One row more than there are parameters: the last one stays cleared and has a null name.
pars mpars[PI_COUNT + 1];
macs mmacs[11];
void (*cfg_notify)(const char *msg) = notify_default;
// These numbers agree with the colour names in the table (YELLOW is 3, BLUE is 4). They stay in
// force when read_parms returns early, before it translates the names.
int menu_fg = 3, menu_bg = 4;
int tfcolor = 7, tbcolor = 0;

// White on black with colour on counts as the default pair, and both getters then give 9 instead
// of 7 and 0. Changing either colour brings both real numbers back: 2 on 0 is given as 2 and 0.
static bool term_default_colors()
{
    return use_color && tfcolor == 7 && tbcolor == 0;
}

int term_fgcolor()
{
    return term_default_colors() ? 9 : tfcolor;
}

int term_bgcolor()
{
    return term_default_colors() ? 9 : tbcolor;
}
int sfcolor = 7, sbcolor = 1;
char global_conf_path[256] = "";
char user_conf_path[256] = "";

// The environment belongs to the invoking user, so its override counts only when real and
// effective ids are equal; an empty value is ignored too.
const char *libdir()
{
    const char *o = std::getenv("VELOTRA_LIBDIR");
    if (o && *o && getuid() == geteuid() && getgid() == getegid())
        return o;
    return VELOTRA_LIBDIR;
}

// Flags get the access bit alone, with no changed bit, so a save right after a reset finds no
// parameter or macro to write.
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
    // The null name of this row ends the loops over mmacs, which test the name and not a count.
    mmacs[10] = macs{};
}

namespace {
// The tables hold their defaults before main runs.
struct TableInit {
    // The constexpr tables it copies from are ready before any constructor runs. Static
    // initialisers of other units may still run earlier than this one, so they must not rely on
    // mpars or mmacs.
    TableInit() { params_reset(); }
} table_init;
} // namespace

// Keys must match exactly, case included. Counting to PI_COUNT keeps the null name of the last row
// away from strcmp.
pars *par_find(const char *key)
{
    for (int i = 0; i < PI_COUNT; i++)
        if (std::strcmp(mpars[i].name, key) == 0)
            return &mpars[i];
    return nullptr;
}

// Answers from the constant table, since the flags in mpars change as files are read. The index is
// not checked and must be below PI_COUNT.
unsigned par_builtin_access(int idx) { return defaults[idx].access; }
const char *par_default(int idx) { return defaults[idx].value; }


// Null and absolute names come back as they are. A relative one is built in a static buffer that
// the next relative name overwrites, so copy the result to keep it. With home_dir "/home/u",
// ".macros" gives "/home/u/.macros".
const char *home_path(const char *name)
{
    static std::string buf;
    if (!name || name[0] == '/')
        return name;
    buf = std::string(home_dir) + "/" + name;
    return buf.c_str();
}

// The first letter decides, in either case, except for B, where the third letter tells BLACK (A,
// 0) from BLUE (U, 4). Null, empty and unknown names give -1.
int colour_number(const char *name)
{
    if (!name || !name[0])
        return -1;
    switch (std::toupper(static_cast<unsigned char>(name[0]))) {
    case 'B':
        // Without this test a lone "B" would have the character after its terminating zero read.
        if (!name[1])
            return -1;
        switch (std::toupper(static_cast<unsigned char>(name[2]))) {
        case 'A': return 0;
        case 'U': return 4;
        default: return -1;
        }
    case 'C': return 6;
    case 'G': return 2;
    case 'M': return 5;
    case 'R': return 1;
    case 'W': return 7;
    case 'Y': return 3;
    default: return -1;
    }
}

// Cuts the line up in place: key and value point into buf and last only as long as it does. "pu
// baudrate 9600" gives is_public 1, key "baudrate" and value "9600"; without the access word both
// access fields stay 0. A blank line, or an access word alone, gives -1.
int cfg_parse_line(char *buf, CfgLine &out)
{
    static constexpr const char *delim = "\n\t ";
    char *p = buf + std::strspn(buf, delim);
    if (!*p)
        return -1;
    char *tok = p;
    p += std::strcspn(p, delim);
    char *key = tok;
    out.has_access = 0;
    out.is_public = 0;
    // The length test keeps a key that merely begins with these letters from being taken as an
    // access word.
    bool is_pr = std::strncmp(tok, "pr", 2) == 0 && p - tok == 2;
    bool is_pu = std::strncmp(tok, "pu", 2) == 0 && p - tok == 2;
    if (is_pr || is_pu) {
        out.has_access = 1;
        out.is_public = is_pu;
        if (*p) {
            *p++ = 0;
            p += std::strspn(p, delim);
        }
        if (!*p)
            return -1;
        key = p;
        p += std::strcspn(p, delim);
    }
    // The value starts after the one delimiter that ended the key.
    char *value = p;
    if (*p) {
        char endc = *p;
        *p = 0;
        // A newline right after the key means an empty value, so value stays on the zero just
        // written.
        value = (endc == '\n') ? p : p + 1;
    }
    // Leading blanks go because the writer pads keys to 16 columns; trailing blanks stay part of
    // the value, which ends only at the newline.
    value += std::strspn(value, " \t");
    value[std::strcspn(value, "\n")] = 0;
    out.key = key;
    out.value = value;
    return 0;
}

void cfg_store(const CfgLine &l, int glob, char *value, size_t size, unsigned &flags)
{
    // A personal file may only change what users are allowed to change.
    if (!glob && (!l.is_public || (flags & PRIVATE)))
        return;
    // The new value is cut to what the field can hold before the comparison; otherwise an overlong
    // one would differ from its own stored copy on each read.
    std::string v(l.value, strnlen(l.value, size - 1));
    if (v != value) {
        strlcopy(value, v.c_str(), size);
        flags = glob ? GLOBAL_CHANGED : USER_CHANGED;
    } else {
        // The comparison is with the value in force, so a personal line that repeats what the
        // global file or the table already gave is no change, and a personal save leaves it out.
        flags = 0;
    }
    // The assignments above dropped the access bit, so it is set anew from the line. A global line
    // without an access word makes its parameter private.
    flags |= l.is_public ? PUBLIC : PRIVATE;
}

namespace {
// Longest line that the writer produces: access word, blank, 16-column key,
// blank, the longest value, newline. Reading in chunks of at least this size
// brings every saved value back whole.
constexpr int PARM_LINE = 2 + 1 + 16 + 1 + (PARM_LEN - 1) + 1;
} // namespace

// Unknown keys and unusable lines are skipped, so the result is always 0. Values are stored over
// those already there, hence the global file must be read before the personal one.
int parms_read(FILE *fp, int glob)
{
    // Set before the first line is read, so a scriptprog line in the file still wins. The flags
    // are untouched: this value alone does not cause a line to be saved.
    if (glob)
        strlcopy(P_SCRIPTPROG, "parleyer");
    char buf[PARM_LINE + 1];
    while (std::fgets(buf, sizeof buf, fp)) {
        CfgLine l;
        if (cfg_parse_line(buf, l) < 0)
            continue;
        if (pars *rec = par_find(l.key))
            cfg_store(l, glob, rec->value, sizeof rec->value, rec->flags);
    }
    // This word is no number, so it is replaced after either file; the flags keep what the line
    // gave them.
    if (std::strcmp(P_BAUDRATE, "Curr") == 0)
        strlcopy(P_BAUDRATE, "38400");
    return 0;
}

// A personal save takes only public parameters changed at user level. A global save takes those as
// well as the ones changed globally.
int parms_write(FILE *fp, int glob)
{
    for (int i = 0; i < PI_COUNT; i++) {
        const pars &r = mpars[i];
        bool user = (r.flags & PUBLIC) && (r.flags & USER_CHANGED);
        bool sel = user;
        if (glob) {
            // An access word that differs from the built-in one is a setting
            // in its own right and must survive the save.
            unsigned access = r.flags & (PUBLIC | PRIVATE);
            // For example, "pr baudrate 19200" repeats the built-in value and so leaves no changed
            // bit, but private differs from the built-in public and the row is written.
            sel = sel || (r.flags & GLOBAL_CHANGED) || access != par_builtin_access(i);
        }
        if (!sel)
            continue;
        if (std::fprintf(fp, "%s %-16.16s %s\n", (r.flags & PUBLIC) ? "pu" : "pr", r.name, r.value) < 0)
            return -1;
    }
    return 0;
}

// The real uid picks the file, so a program running with raised ids still saves an ordinary user's
// settings to the personal file. Macros are saved only after the configuration was written, and
// their failure makes the result -1 although "Configuration saved" was already shown.
int save_config()
{
    bool admin = real_uid == 0;
    const char *path = admin ? global_conf_path : user_conf_path;
    int glob = admin ? 1 : 0;
    if (replace_file(path, !admin, [glob](FILE *fp) { return parms_write(fp, glob); }) < 0) {
        std::string m = std::string("Cannot write to ") + path;
        cfg_notify(m.c_str());
        return -1;
    }
    cfg_notify("Configuration saved");
    return save_macros() < 0 ? -1 : 0;
}

// What a missing global file means to users other than root: 0 ends the program, 2 goes on with a
// message, other values go on silently.
int global_conf_optional;
void (*global_missing_hint)();

// The order matters: personal values are laid over global ones, and only then are colours, macros
// and old formats worked out from the result. Root without a global file returns at once, so
// neither the personal file nor the macros are read.
void read_parms()
{
    FILE *fp = open_regular(global_conf_path, "r");
    if (!fp) {
        if (real_uid == 0) {
            report("WARNING: configuration file not found, using defaults");
            return;
        }
        if (!global_conf_optional) {
            report_stderr("velotra: there is no global configuration file %s\n"
                          "Ask your sysadm to create one (with velotra -s).\n",
                          global_conf_path);
            if (global_missing_hint)
                global_missing_hint();
            std::exit(1);
        }
        if (global_conf_optional == 2)
            report_stderr("velotra: there is no global configuration file %s; using the built-in settings\n",
                          global_conf_path);
    } else {
        parms_read(fp, 1);
        std::fclose(fp);
    }
    if ((fp = sopen_regular(user_conf_path, "r")) != nullptr) {
        parms_read(fp, 0);
        std::fclose(fp);
    }

    menu_fg = colour_number(P_MFCOLOR);
    menu_bg = colour_number(P_MBCOLOR);
    tfcolor = colour_number(P_TFCOLOR);
    tbcolor = colour_number(P_TBCOLOR);
    sfcolor = colour_number(P_SFCOLOR);
    sbcolor = colour_number(P_SBCOLOR);

    if (P_MACROS[0]) {
        const char *mp = home_path(P_MACROS);
        if ((fp = sopen_regular(mp, "r")) != nullptr) {
            macros_read(fp, 0);
            std::fclose(fp);
        } else if (errno != ENOENT) {
            // A macro file that does not exist is normal and passes silently; other failures are
            // told, and start-up then goes on without macros.
            report_stderr("velotra: cannot open macro file %s\n", mp);
            sleep(1);
        }
    }

    // Protocol entries of older versions hold two letters and the name; they
    // gain the full-screen and redirection letters "N" and "Y".
    for (int i = 0; i < 12; i++) {
        char *v = P_PNAME(i);
        size_t len = std::strlen(v);
        // "YUzmodem" has "m" in fourth place and becomes "YUNYzmodem". That has "Y" there, so a
        // converted entry is not converted again; empty entries are too short to qualify.
        if (len >= 5 && v[3] != 'Y' && v[3] != 'N') {
            char t[PARM_LEN + 2];
            std::memcpy(t, v, 2);
            t[2] = 'N';
            t[3] = 'Y';
            std::memcpy(t + 4, v + 2, len - 2 + 1);
            strlcopy(v, t, PARM_LEN);
        }
    }
    // Older versions stored the lock file name itself: keep its directory.
    char *base = const_cast<char *>(mbasename(P_LOCK));
    // base points into the parameter itself, so the zero cuts it in place:
    // "/var/spool/uucp/LCK..cua1" becomes "/var/spool/uucp/".
    if (std::strncmp(base, "LCK", 3) == 0)
        *base = 0;
}

// Must run after read_parms, or lines in the files would replace these values. Flags are left
// alone, so an option does not by itself mark a parameter for saving.
void params_take_options(const StartOptions &opt)
{
    if (opt.device) {
        strlcopy(P_PORT, opt.device);
        // A board or an adapter: no modem conversation, no carrier, no
        // remote exit (binary output must not end the session), and no
        // flow control nobody asked for (few adapters have RTS/CTS wired).
        // The speed is what boards, routers and adapters use today.
        strlcopy(P_BAUDRATE, "115200");
        strlcopy(P_BITS, "8");
        strlcopy(P_PARITY, "N");
        strlcopy(P_RTSCTS, "No");
        strlcopy(P_XONXOFF, "No");
        strlcopy(P_HASDCD, "No");
    }
    // Comes after the device's presets so that an explicit speed wins: a device with speed 9600
    // ends at 9600, not 115200. Mode and flow follow for the same reason.
    if (opt.speed)
        std::snprintf(P_BAUDRATE, PARM_LEN, "%ld", opt.speed);
    // "8n1" gives bits "8" and parity "N". The mode must have been checked before, since two
    // characters are read without a length test; the stop bits are not stored here.
    if (opt.mode) {
        P_BITS[0] = opt.mode[0];
        P_BITS[1] = '\0';
        P_PARITY[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(opt.mode[1])));
        P_PARITY[1] = '\0';
    }
    // Both parameters are set each time, so at most one is "Yes"; "none" matches neither name and
    // turns both off.
    if (opt.flow) {
        strlcopy(P_RTSCTS, std::strcmp(opt.flow, "rtscts") == 0 ? "Yes" : "No");
        strlcopy(P_XONXOFF, std::strcmp(opt.flow, "xonxoff") == 0 ? "Yes" : "No");
    }
}
