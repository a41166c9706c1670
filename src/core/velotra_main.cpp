// Front half of main: one argument vector from VELOTRA and the command line,
// the options, the configuration name and its files, the access check, the
// configuration load and the colour rule. startup_main does the rest.
#include "core/options.h"

#include "config/params.h"
#include "config/userfile.h"
#include "core/devices.h"
#include "core/longopts.h"
#include "core/startup.h"
#include "core/status.h"
#include "exec/runner.h"
#include "serial/port.h"
#include "window/dialogs.h"
#include "window/window.h"
#include "base/util.h"
#include "emul/vt.h"
#include "base/privs.h"
#include "window/screen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

namespace {

constexpr int MAX_ARGS = 20;    // program name, 18 words, end marker
constexpr int ENV_COPY = 80;    // VELOTRA is split from its first 79 characters

const char usage_line[] =
    "Usage: velotra [-somlz] [-c on] [-a on] [-t TERM] [-d entry] [configuration]\n";

[[noreturn]] void usage(int env_args, int optword, const char *envval)
{
    if (optword < env_args && envval)
        std::fprintf(stderr, "Wrong option in environment VELOTRA=%s\n", envval);
    std::fputs(usage_line, stderr);
    std::fputs("Type \"velotra -h\" for help.\n", stderr);
    std::exit(1);
}

[[noreturn]] void refuse(const char *msg)
{
    std::fprintf(stderr, "velotra: %s\n", msg);
    std::exit(1);
}

const char *velotra_env;   // VELOTRA as -h shows it
bool term_named;           // -t was given: TERM's own length does not matter then

int opt_setup(StartOptions &opt, const char *)
{
    if (real_uid != 0 && eff_uid != real_uid) {
        std::fputs("velotra: -s switch needs root privilige\n", stderr);
        std::exit(1);
    }
    opt.setup = 1;
    return 0;
}

int opt_noinit(StartOptions &opt, const char *)
{
    opt.doinit = 0;
    return 0;
}

// -m and -M: the last one given decides the command key.
int opt_meta_esc(StartOptions &opt, const char *)
{
    alt_override++;
    opt.keyval = 27;
    return 0;
}

int opt_meta_8th(StartOptions &opt, const char *)
{
    alt_override++;
    opt.keyval = 128;
    return 0;
}

int opt_literal(StartOptions &, const char *)
{
    literal_mode++;
    return 0;
}

int opt_status(StartOptions &, const char *)
{
    use_status = 1;
    return 0;
}

// "on" gives 1, "off" 0; anything else is refused.
int on_off(const char *v, int &flag)
{
    if (std::strcmp(v, "on") == 0)
        flag = 1;
    else if (std::strcmp(v, "off") == 0)
        flag = 0;
    else
        return -1;
    return 0;
}

// -c was given (a direct session otherwise has colour where the terminal has).
bool color_given;

int opt_color(StartOptions &, const char *v)
{
    color_given = true;
    if (on_off(v, use_color) < 0)
        return -1;
    dialog_attr = use_color ? 2 : 0;   // colour makes menus bold
    return 0;
}

int opt_attr(StartOptions &, const char *v)
{
    return on_off(v, use_attr);
}

int opt_term(StartOptions &, const char *v)
{
    if (strlcopy(term_type, v) >= sizeof term_type)
        refuse("terminal type name given with -t is too long (at most 31 characters)");
    term_named = true;
    const char *tc = std::getenv("TERMCAP");
    if (tc && tc[0] != '/')
        unsetenv("TERMCAP");
    return 0;
}

int opt_dial(StartOptions &opt, const char *v)
{
    opt.dial_entry = v;
    return 0;
}

int opt_help(StartOptions &, const char *)
{
    help_text(velotra_env);
    std::fputs("velotra --help also lists the options for devices and logs.\n", stdout);
    std::exit(1);
}

// -b is in the option string, yet always a usage error.
int opt_refused(StartOptions &, const char *)
{
    return -1;
}

// The single-letter options (the standard parser's "zhlsomMbc:a:t:d:"), one
// row each in the shape of the long-option table in longopts.cpp: the letter,
// whether it takes a value, what it does with it, and its line in -h, which
// shows the lines in the order of the rows. Only the usage line names them
// once more, as a fixed text.
struct ShortOption {
    char letter;
    bool takes_value;
    int (*apply)(StartOptions &opt, const char *value);   // -1: refused, the usage lines follow
    const char *help;     // its line in -h, or null for none
};

constexpr ShortOption short_options[] = {
    {'s', false, opt_setup, "  -s             : enter setup mode (only as root)\n"},
    {'o', false, opt_noinit, "  -o             : do not initialize modem & lockfiles at startup\n"},
    {'m', false, opt_meta_esc, "  -m             : use meta or alt key for commands\n"},
    {'M', false, opt_meta_8th, nullptr},
    {'l', false, opt_literal, "  -l             : literal ; do not translate characters < 32 or > 127\n"},
    {'z', false, opt_status, "  -z             : try to use terminal's status line\n"},
    {'c', true, opt_color, "  -c [on | off]  : ANSI style color usage on or off\n"},
    {'a', true, opt_attr, "  -a [on | off]  : use reverse or highlight attributes on or off\n"},
    {'t', true, opt_term, "  -t term        : override TERM environment variable\n"},
    {'d', true, opt_dial, "  -d entry       : dial `entry' from the dialing directory\n"},
    {'h', false, opt_help, nullptr},
    {'b', false, opt_refused, nullptr},
};

const ShortOption *short_option(int c)
{
    for (const ShortOption &o : short_options)
        if (o.letter == c)
            return &o;
    return nullptr;
}

} // namespace

void help_text(const char *envval)
{
    std::printf("\n%s", Version);
    std::printf(" (compiled %s)", build_date());
    std::printf("\n\n%s\n", usage_line);
    for (const ShortOption &o : short_options)
        if (o.help)
            std::fputs(o.help, stdout);
    std::fputs("  configuration  : configuration file to use\n\n"
               "These options can also be specified in the VELOTRA environment variable.\n",
               stdout);
    std::printf("This variable is currently %s%s.\n", envval ? "set to " : "unset", envval ? envval : "");
    std::fputs("The LIBDIR to find the configuration files and the\n", stdout);
    std::printf("access file velotra.users is compiled as %s.\n\n", VELOTRA_LIBDIR);
}

namespace {

// Does one line of the access file admit user to configuration conf?
bool line_admits(char *line, const char *user, const char *conf)
{
    line[std::strcspn(line, "\n")] = 0;
    char *save = nullptr;
    char *w = strtok_r(line, " \t", &save);
    if (!w || std::strcmp(w, user) != 0)
        return false;
    bool any = false;
    while ((w = strtok_r(nullptr, " \t", &save)) != nullptr) {
        any = true;
        if (std::strcmp(w, conf) == 0)
            return true;
    }
    return !any;   // the login name alone admits every configuration
}

bool admitted(const char *path, const char *user, const char *conf)
{
    FILE *fp = open_regular(path, "r");
    if (!fp)
        return true;
    char buf[70];
    bool ok = false;
    while (!ok && std::fgets(buf, sizeof buf, fp))
        ok = line_admits(buf, user, conf);
    std::fclose(fp);
    return ok;
}

} // namespace

const char *build_date()
{
    // __DATE__ is "Mmm dd yyyy" with the day padded by a blank; shown as
    // "Feb 26 1996" or "Feb 6 1996".
    static char buf[16];
    const char *d = __DATE__;
    const char *day = d + 4;
    if (*day == ' ')
        day++;
    std::snprintf(buf, sizeof buf, "%.3s %.*s %s", d, static_cast<int>(std::strcspn(day, " ")), day,
                  d + 7);
    return buf;
}

int velotra_main(int argc, char **argv)
{
    // The layers below the core reach it, and the program runner, through
    // hooks; reports show as message boxes once the screen is up.
    status_hooks_install();
    port_run_callout = fastsystem;
    report_through_window();

    // Start-up state (the rest is set by the variables' own definitions).
    real_uid = getuid();
    real_gid = getgid();
    eff_uid = geteuid();
    eff_gid = getegid();
    const char *term_env = std::getenv("TERM");
    if (term_env)
        strlcopy(term_type, term_env);
    else
        strlcopy(term_type, "dumb");

    StartOptions &opt = start_opts;
    const char *conf = "dfl";
    bool conf_given = false;

    // One argument vector: the program name, the words of VELOTRA, the
    // command line.
    char *vec[MAX_ARGS];
    int nvec = 0;
    static char prog[] = "velotra";
    vec[nvec++] = prog;
    const char *envval = std::getenv("VELOTRA");
    static char envcopy[ENV_COPY];
    int words = argc > 0 ? argc - 1 : 0;
    if (envval) {
        // A cut value would silently name other files and devices.
        if (strlcopy(envcopy, envval) >= sizeof envcopy)
            refuse("VELOTRA is longer than 79 characters");
        char *save = nullptr;
        for (char *w = strtok_r(envcopy, " \t\n\r\f\v", &save); w;
             w = strtok_r(nullptr, " \t\n\r\f\v", &save)) {
            if (nvec + words >= MAX_ARGS - 1)
                refuse("too many arguments: VELOTRA and the command line may hold at most 18 words");
            vec[nvec++] = w;
        }
    }
    int env_args = nvec;
    if (nvec + words > MAX_ARGS - 1)
        refuse("too many arguments: VELOTRA and the command line may hold at most 18 words");
    for (int i = 1; i < argc; i++)
        vec[nvec++] = argv[i];
    vec[nvec] = nullptr;

    velotra_env = envval;
    term_named = false;
    // Options as the standard parser reads them, except that a word that is
    // not an option names the configuration and parsing goes on after it.
    for (int word = 1; word < nvec; word++) {
        char *w = vec[word];
        if (w[0] != '-') {
            conf = w;
            conf_given = true;
            continue;
        }
        if (w[1] == 0 || std::strcmp(w, "--") == 0)
            continue;
        if (w[1] == '-') {
            if (long_option(opt, vec, nvec, &word, envval) < 0)
                usage(env_args, word, envval);
            continue;
        }
        for (int j = 1; w[j]; j++) {
            int c = static_cast<unsigned char>(w[j]);
            const ShortOption *o = short_option(c);
            if (!o) {
                std::fprintf(stderr, "velotra: invalid option -- '%c'\n", c);
                usage(env_args, word, envval);
            }
            const char *arg = nullptr;
            int argword = word;
            if (o->takes_value) {
                if (w[j + 1]) {
                    arg = w + j + 1;
                } else if (word + 1 < nvec) {
                    arg = vec[++word];
                } else {
                    std::fprintf(stderr, "velotra: option requires an argument -- '%c'\n", c);
                    usage(env_args, word, envval);
                }
            }
            if (o->apply(opt, arg) < 0)
                usage(env_args, argword, envval);
            if (arg)
                break;
        }
    }
    if (opt.log_stamps && !opt.log)
        refuse("--log-timestamps: give --log FILE as well");
    // A board or an adapter has no modem to dial with: the number would go
    // to the device as text.
    if (opt.device && opt.dial_entry)
        refuse("-d dials through a modem; it cannot be used with --device");
    if (!term_named && term_env && std::strlen(term_env) >= sizeof term_type)
        refuse("TERM is too long (at most 31 characters)");

    if (real_uid == 0 && !opt.setup) {
        std::fputs("velotra: WARNING: please don't run velotra as root when not maintaining\n"
                   "                  it (with the -s switch) since all changes to the\n"
                   "                  configuration will be GLOBAL !.\n",
                   stderr);
        sleep(5);
    }

    static char confname[256];
    if (strlcopy(confname, conf) >= sizeof confname)
        refuse("configuration name too long");
    for (char *p = confname; *p; p++)
        if (*p == '/')
            *p = '_';

    if (!fmt_fits(global_conf_path, sizeof global_conf_path, "%s/velorc.%s", libdir(), confname))
        refuse("configuration name too long");

    struct passwd *pw = getpwuid(real_uid);
    if (!pw) {
        std::fputs("You don't exist. Go away.\n", stderr);
        std::exit(1);
    }
    const char *home = std::getenv("HOME");
    if (!home)
        home = pw->pw_dir ? pw->pw_dir : "";
    if (strlcopy(home_dir, home) >= sizeof home_dir)
        refuse("HOME is too long (at most 255 characters)");
    if (strlcopy(username, pw->pw_name) >= sizeof username)
        refuse("login name too long (at most 15 characters)");
    if (!fmt_fits(user_conf_path, sizeof user_conf_path, "%s/.velorc.%s", home_dir, confname))
        refuse("HOME and configuration name too long for the personal configuration file");

    // Only a program installed with ids of its own needs to guard them; a
    // set-group-id install counts as much as a set-user-id one.
    if (real_uid != 0 && (eff_uid != real_uid || eff_gid != real_gid)) {
        char users[512];
        if (!fmt_fits(users, sizeof users, "%s/velotra.users", libdir()))
            refuse("library directory name too long");
        if (!admitted(users, username, confname)) {
            std::fprintf(stderr, "Sorry %s. You are not allowed to use configuration %s.\n", username,
                         confname);
            std::fprintf(stderr, "Ask your sysadm to add your name to %s\n", users);
            std::exit(1);
        }
    }

    // A direct session needs no configuration made by the administrator.
    global_conf_optional = opt.device ? (conf_given ? 2 : 1) : 0;
    static const char *typed;
    typed = conf;
    global_missing_hint = [] { device_hint(typed); };
    read_parms();
    apply_line_options(opt);
    stdwin = nullptr;

    if (direct_line() && !color_given) {
        use_color = scr_termcolors(term_type) > 0 ? 1 : 0;
        dialog_attr = use_color ? 2 : 0;
    }
    if (use_color == 0) {
        menu_fg = tfcolor = sfcolor = 7;
        menu_bg = tbcolor = sbcolor = 0;
        st_attr = 4;
    }

    return startup_main(opt);
}
