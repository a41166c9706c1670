// The parameter table, the macro table and the configuration files.
//
// How to name a parameter: every parameter has a fixed index constant PI_<KEY>
// and a value macro P_<KEY>, where <KEY> is the configuration key upper-cased
// with "-" turned into "_". P_<KEY> is the value text itself (a char[64] in
// mpars), readable and writable in place:
//
//     if (P_HASDCD[0] == 'Y') ...         // parameter "hasdcd"
//     strlcopy(P_BAUDRATE, "38400");       // parameter "baudrate" (no flags set)
//     mpars[PI_PORT].flags                 // flags of parameter "port"
//
// par_find(key) looks a record up by its key text when the key is only known
// at run time (returns null for an unknown key). Switches hold "Yes" or "No"
// and are tested on their first letter. Macros F1..F10 are mmacs[0..9].
//
// A parameter is one enumerator below, one P_ macro and one row of the
// built-in table in params.cpp at the same place; the build refuses a table
// whose rows disagree with the enumerators in order or key, or that does not
// hold the 77 parameters the files are made of.
#pragma once

#include <cstddef>
#include <cstdio>

// Record flags.
inline constexpr unsigned GLOBAL_CHANGED = 1; // changed at administrator level
inline constexpr unsigned USER_CHANGED = 2;   // changed at user level
inline constexpr unsigned PRIVATE = 4;        // only the administrator may change it
inline constexpr unsigned PUBLIC = 8;         // users may change it

inline constexpr int PARM_LEN = 64;  // value field of a parameter, with its NUL
inline constexpr int MACRO_LEN = 257; // value field of a macro, with its NUL

struct pars {
    char value[PARM_LEN];
    unsigned flags;
    const char *name;   // key; null in the end record
};

struct macs {
    char value[MACRO_LEN];
    unsigned flags;
    const char *name;   // key; null in the end record
};

enum ParIdx {
    PI_PNAME1, PI_PNAME2, PI_PNAME3, PI_PNAME4, PI_PNAME5, PI_PNAME6,
    PI_PNAME7, PI_PNAME8, PI_PNAME9, PI_PNAME10, PI_PNAME11, PI_PNAME12,
    PI_PPROG1, PI_PPROG2, PI_PPROG3, PI_PPROG4, PI_PPROG5, PI_PPROG6,
    PI_PPROG7, PI_PPROG8, PI_PPROG9, PI_PPROG10, PI_PPROG11, PI_PPROG12,
    PI_PORT, PI_CALLIN, PI_CALLOUT, PI_LOCK, PI_BAUDRATE, PI_BITS, PI_PARITY,
    PI_KERMIT, PI_KERMALLOW, PI_KERMREAL, PI_COLUSAGE, PI_SCRIPTPROG,
    PI_MINIT, PI_MRESET, PI_MDIALPRE, PI_MDIALSUF, PI_MDIALPRE2, PI_MDIALSUF2,
    PI_MDIALPRE3, PI_MDIALSUF3, PI_MCONNECT, PI_MNOCON1, PI_MNOCON2,
    PI_MNOCON3, PI_MNOCON4, PI_MHANGUP, PI_MDIALCAN, PI_MDIALTIME,
    PI_MRDELAY, PI_MRETRIES, PI_MAUTOBAUD, PI_MDROPDTR, PI_UPDIR, PI_DOWNDIR,
    PI_SCRIPTDIR, PI_ESCAPE_KEY, PI_BACKSPACE, PI_STATUSLINE, PI_HASDCD,
    PI_RTSCTS, PI_XONXOFF, PI_ZAUTO, PI_MFCOLOR, PI_MBCOLOR, PI_TFCOLOR,
    PI_TBCOLOR, PI_SFCOLOR, PI_SBCOLOR, PI_MACROS, PI_CHANGED, PI_MACENAB,
    PI_SOUND, PI_HISTLINES, PI_NETLINES,
    PI_COUNT   // 78: number of parameters; mpars[PI_COUNT] is the end record
};

// A row of the built-in table: the index it belongs at, that index's name as
// written after PI_ ("ESCAPE_KEY"), the key, the default and the access.
struct ParRow {
    int idx;
    const char *idx_name;
    const char *key;
    const char *value;
    unsigned access;
};

// Do n rows make the table? Row i must name index i, there must be PI_COUNT
// rows, and each key must be its index's name in lower case with "_" as "-".
// The build checks the built-in table with it.
constexpr bool par_rows_agree(const ParRow *rows, std::size_t n)
{
    if (n != PI_COUNT)
        return false;
    for (std::size_t i = 0; i < n; i++) {
        const ParRow &r = rows[i];
        if (r.idx != static_cast<int>(i) || !r.idx_name || !r.key)
            return false;
        std::size_t j = 0;
        for (; r.idx_name[j] && r.key[j]; j++) {
            // Keys are lower-case letters, digits and "-"; nothing else
            // may stand for the index's "_" or its capitals.
            char k = r.key[j], want;
            if (k == '-')
                want = '_';
            else if (k >= 'a' && k <= 'z')
                want = static_cast<char>(k - 'a' + 'A');
            else if (k >= '0' && k <= '9')
                want = k;
            else
                return false;
            if (r.idx_name[j] != want)
                return false;
        }
        if (r.idx_name[j] || r.key[j])
            return false;
    }
    return true;
}

extern pars mpars[PI_COUNT + 1];
extern macs mmacs[11];   // pmac1..pmac10, then the end record

// Colour numbers from the configuration (the colour rule may override them).
extern int menu_fg, menu_bg;    // menu colours
extern int tfcolor, tbcolor;    // terminal window colours
extern int sfcolor, sbcolor;    // status line colours
// The terminal window's colours as drawn. With colour on, the built-in
// white on black stands for the terminal's own colours (9, as in SGR 39
// and 49): the host's text then keeps the user's background.
int term_fgcolor();
int term_bgcolor();

extern char global_conf_path[256]; // the global configuration file of this run
extern char user_conf_path[256];   // the personal configuration file of this run

// Compiled-in library directory (global configuration files, access file).
#ifndef VELOTRA_LIBDIR
#define VELOTRA_LIBDIR "/var/lib/velotra"
#endif

// The library directory in force: the compiled-in one, or VELOTRA_LIBDIR from the
// environment for local runs and tests -- the latter only while the program holds
// no ids other than the user's.
const char *libdir();

#define P_PNAME(n) (mpars[PI_PNAME1 + (n)].value)   // n = 0..11
#define P_PPROG(n) (mpars[PI_PPROG1 + (n)].value)   // n = 0..11
#define P_PORT (mpars[PI_PORT].value)
#define P_CALLIN (mpars[PI_CALLIN].value)
#define P_CALLOUT (mpars[PI_CALLOUT].value)
#define P_LOCK (mpars[PI_LOCK].value)
#define P_BAUDRATE (mpars[PI_BAUDRATE].value)
#define P_BITS (mpars[PI_BITS].value)
#define P_PARITY (mpars[PI_PARITY].value)
#define P_KERMIT (mpars[PI_KERMIT].value)
#define P_KERMALLOW (mpars[PI_KERMALLOW].value)
#define P_KERMREAL (mpars[PI_KERMREAL].value)
#define P_COLUSAGE (mpars[PI_COLUSAGE].value)
#define P_SCRIPTPROG (mpars[PI_SCRIPTPROG].value)
#define P_MINIT (mpars[PI_MINIT].value)
#define P_MRESET (mpars[PI_MRESET].value)
#define P_MDIALPRE (mpars[PI_MDIALPRE].value)
#define P_MDIALSUF (mpars[PI_MDIALSUF].value)
#define P_MDIALPRE2 (mpars[PI_MDIALPRE2].value)
#define P_MDIALSUF2 (mpars[PI_MDIALSUF2].value)
#define P_MDIALPRE3 (mpars[PI_MDIALPRE3].value)
#define P_MDIALSUF3 (mpars[PI_MDIALSUF3].value)
#define P_MCONNECT (mpars[PI_MCONNECT].value)
#define P_MNOCON1 (mpars[PI_MNOCON1].value)
#define P_MNOCON2 (mpars[PI_MNOCON2].value)
#define P_MNOCON3 (mpars[PI_MNOCON3].value)
#define P_MNOCON4 (mpars[PI_MNOCON4].value)
#define P_MHANGUP (mpars[PI_MHANGUP].value)
#define P_MDIALCAN (mpars[PI_MDIALCAN].value)
#define P_MDIALTIME (mpars[PI_MDIALTIME].value)
#define P_MRDELAY (mpars[PI_MRDELAY].value)
#define P_MRETRIES (mpars[PI_MRETRIES].value)
#define P_MAUTOBAUD (mpars[PI_MAUTOBAUD].value)
#define P_MDROPDTR (mpars[PI_MDROPDTR].value)
#define P_UPDIR (mpars[PI_UPDIR].value)
#define P_DOWNDIR (mpars[PI_DOWNDIR].value)
#define P_SCRIPTDIR (mpars[PI_SCRIPTDIR].value)
#define P_ESCAPE_KEY (mpars[PI_ESCAPE_KEY].value)
#define P_BACKSPACE (mpars[PI_BACKSPACE].value)
#define P_STATUSLINE (mpars[PI_STATUSLINE].value)
#define P_HASDCD (mpars[PI_HASDCD].value)
#define P_RTSCTS (mpars[PI_RTSCTS].value)
#define P_XONXOFF (mpars[PI_XONXOFF].value)
#define P_ZAUTO (mpars[PI_ZAUTO].value)
#define P_MFCOLOR (mpars[PI_MFCOLOR].value)
#define P_MBCOLOR (mpars[PI_MBCOLOR].value)
#define P_TFCOLOR (mpars[PI_TFCOLOR].value)
#define P_TBCOLOR (mpars[PI_TBCOLOR].value)
#define P_SFCOLOR (mpars[PI_SFCOLOR].value)
#define P_SBCOLOR (mpars[PI_SBCOLOR].value)
#define P_MACROS (mpars[PI_MACROS].value)
#define P_CHANGED (mpars[PI_CHANGED].value)
#define P_MACENAB (mpars[PI_MACENAB].value)
#define P_SOUND (mpars[PI_SOUND].value)
#define P_HISTLINES (mpars[PI_HISTLINES].value)
#define P_NETLINES (mpars[PI_NETLINES].value)   // "No": network lines refused

// Record of the parameter with this key, or null.
pars *par_find(const char *key);
// Built-in access of a parameter (PUBLIC or PRIVATE), whatever the files said.
unsigned par_builtin_access(int idx);
// Built-in default value of a parameter.
const char *par_default(int idx);
// Puts both tables back to their built-in state (start-up state; tests).
void params_reset();

struct StartOptions;
// Takes this run's line options into the table once the configuration is
// loaded: a direct session's device and settings, --speed, --mode, --flow.
void params_take_options(const StartOptions &opt);

// Start-up load: global file, personal file, macros file, derived values.
// May end the program with status 1 (no global file for an ordinary user).
void read_parms();
// How read_parms takes a missing global file (as a user other than root):
// 0 ends the program with the administrator's message; 1 goes on with the
// built-in settings (a direct session); 2 does so after saying it once.
extern int global_conf_optional;
// Said after the message about a missing global file, when set.
extern void (*global_missing_hint)();
// Reads parameter lines from fp; glob is true for the global file. Returns 0.
int parms_read(FILE *fp, int glob);
// Writes the parameter lines selected for that kind of file. Returns 0, or -1
// when a write failed.
int parms_write(FILE *fp, int glob);
// Writes the current user's configuration file, then the macros file.
// 0 on success, -1 on failure (already shown).
int save_config();
// name unchanged when null or absolute, else "<home_dir>/<name>" in a static
// buffer that the next call overwrites.
const char *home_path(const char *name);
// Colour number 0..7 of a colour name, or -1.
int colour_number(const char *name);

// Where save_config and save_macros show their messages ("Configuration
// saved", "Cannot write to ..."). Defaults to the dialogs' timed message box;
// tests point it at a recorder.
extern void (*cfg_notify)(const char *msg);

// Shared line reader of the configuration and macros files: one parsed line.
// Exposed for the macros reader.
struct CfgLine {
    int is_public;      // 1 "pu", 0 "pr" or no access word
    int has_access;     // an access word was given
    const char *key;    // points into the line buffer
    const char *value;  // points into the line buffer
};
// Parses buf in place (it is modified). Returns 0 when the line holds a key.
int cfg_parse_line(char *buf, CfgLine &out);
// Applies a parsed line to one record (value field of size bytes, flags):
// a personal-file line (glob false) counts only when public and when the
// record is not private; the value is cut to the field, and the flags become
// the level's changed bit (or 0 when the value was the same) plus the line's
// access.
void cfg_store(const CfgLine &l, int glob, char *value, size_t size, unsigned &flags);

