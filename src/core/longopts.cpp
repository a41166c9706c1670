// The long options, one table row each, and putting the line options into
// force once the configuration is loaded.
#include "core/longopts.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <clocale>
#include <langinfo.h>
#include <strings.h>
#include <unistd.h>

#include "config/params.h"
#include "core/devices.h"
#include "emul/vt.h"
#include "core/commands.h"
#include "core/maps.h"
#include "core/options.h"
#include "core/startup.h"
#include "base/util.h"
#include "base/privs.h"
#include "serial/netline.h"

namespace {

// Speeds a user may ask for: whatever the line can be set to, as long as it
// fits the seven columns the screens give a speed.
constexpr long MIN_SPEED = 50;
constexpr long MAX_SPEED = 9999999;

const char *help_env;   // VELOTRA as --help shows it

[[noreturn]] void bad_value(const char *option, const char *value, const char *accepted)
{
    std::fprintf(stderr, "velotra: %s %s: %s\n", option, value, accepted);
    std::exit(1);
}

int opt_device(StartOptions &opt, const char *v)
{
    if (!*v)
        bad_value("--device", "\"\"", "give the path of the serial device, such as /dev/ttyUSB0");
    // The path becomes the port parameter; a cut path would name another device.
    if (std::strlen(v) >= PARM_LEN)
        bad_value("--device", v, "the path is too long (at most 63 characters)");
    NetAddr na;
    const char *why;
    if (net_parse(v, na, &why) < 0)
        bad_value("--device", v, why);
    opt.device = v;
    return 0;
}

int opt_speed(StartOptions &opt, const char *v)
{
    char *end = nullptr;
    long n = std::isdigit(static_cast<unsigned char>(*v)) ? std::strtol(v, &end, 10) : -1;
    if (n < MIN_SPEED || n > MAX_SPEED || *end)
        bad_value("--speed", v, "give the speed in bits per second, a whole number from 50 to 9999999");
    opt.speed = n;
    return 0;
}

int opt_mode(StartOptions &opt, const char *v)
{
    if (std::strlen(v) != 3 || v[0] < '5' || v[0] > '8' || !std::strchr("NEOMS", std::toupper(v[1])) ||
        (v[2] != '1' && v[2] != '2'))
        bad_value("--mode", v, "give data bits 5-8, parity N, E, O, M or S and stop bits 1 or 2, as in 8N1");
    opt.mode = v;
    return 0;
}

int opt_flow(StartOptions &opt, const char *v)
{
    if (std::strcmp(v, "none") != 0 && std::strcmp(v, "rtscts") != 0 && std::strcmp(v, "xonxoff") != 0)
        bad_value("--flow", v, "give none, rtscts or xonxoff");
    opt.flow = v;
    return 0;
}

int opt_log(StartOptions &opt, const char *v)
{
    if (!*v)
        bad_value("--log", "\"\"", "give the path of the log file");
    opt.log = v;
    return 0;
}

int opt_log_stamps(StartOptions &opt, const char *)
{
    opt.log_stamps = true;
    return 0;
}

int opt_no_reconnect(StartOptions &opt, const char *)
{
    opt.no_reconnect = true;
    return 0;
}

int opt_charset(StartOptions &opt, const char *v)
{
    if (strcasecmp(v, "utf-8") == 0 || strcasecmp(v, "utf8") == 0)
        opt.charset = "utf-8";
    else if (strcasecmp(v, "cp437") == 0)
        opt.charset = "cp437";
    else
        bad_value("--charset", v, "give utf-8 or cp437");
    return 0;
}

int opt_emulation(StartOptions &opt, const char *v)
{
    static constexpr struct {
        const char *name;
        int emulation;
    } names[] = {{"vt220", VT220}, {"vt102", VT102}, {"ansi", ANSI}, {"minix", MINIX}};
    for (const auto &n : names)
        if (strcasecmp(v, n.name) == 0) {
            opt.emulation = n.emulation;
            return 0;
        }
    bad_value("--emulation", v, "give vt220, vt102, ansi or minix");
}

int opt_commands(StartOptions &opt, const char *)
{
    opt.commands = true;
    return 0;
}

int opt_pulse(StartOptions &opt, const char *v)
{
    char *end = nullptr;
    long n = std::isdigit(static_cast<unsigned char>(*v)) ? std::strtol(v, &end, 10) : -1;
    if (n < 1 || n > 10000 || *end)
        bad_value("--pulse", v, "give the pulse length in milliseconds, from 1 to 10000");
    opt.pulse_ms = static_cast<int>(n);
    return 0;
}

int opt_map(const char *option, int &bits, const char *v)
{
    if (map_parse(v, &bits) < 0)
        bad_value(option, v, "give none or a comma-separated list of lfcrlf, crcrlf, crlf, del2bs, bs2del");
    return 0;
}
int opt_map_in(StartOptions &opt, const char *v) { return opt_map("--map-in", opt.map_in, v); }
int opt_map_out(StartOptions &opt, const char *v) { return opt_map("--map-out", opt.map_out, v); }

int opt_no_autostart(StartOptions &opt, const char *)
{
    opt.no_autostart = true;
    return 0;
}

int opt_help(StartOptions &, const char *);

int opt_list(StartOptions &, const char *)
{
    list_devices();
}

int opt_version(StartOptions &, const char *)
{
    // The version string without its what(1) marker.
    std::printf("%s (compiled %s)\n", Version + 4, build_date());
    std::exit(0);
}

struct LongOption {
    const char *name;     // without the leading "--"
    bool takes_value;
    int (*apply)(StartOptions &opt, const char *value);   // -1 after its own message
    const char *help;     // its line in --help
};

constexpr LongOption long_options[] = {
    {"device", true, opt_device,
     "  --device PATH     : talk to the device PATH directly: no modem strings,\n"
     "                      no carrier, no remote exit, DTR left alone; colour\n"
     "                      on where the terminal has colours (-c off: none)\n"
     "  --device URL      : a serial port on another machine: rfc2217://HOST:PORT\n"
     "                      (telnet with com-port control), telnet://HOST:PORT or\n"
     "                      tcp://HOST:PORT (an IPv6 address in brackets)\n"},
    {"speed", true, opt_speed,
     "  --speed N         : line speed in bits per second (115200 with --device)\n"},
    {"mode", true, opt_mode,
     "  --mode 8N1        : data bits 5-8, parity N/E/O/M/S, stop bits 1 or 2\n"},
    {"flow", true, opt_flow,
     "  --flow KIND       : flow control none, rtscts or xonxoff (none with --device)\n"},
    {"log", true, opt_log,
     "  --log FILE        : append every byte received from the line to FILE\n"},
    {"log-timestamps", false, opt_log_stamps,
     "  --log-timestamps  : in the log, each line begins with the local time\n"},
    {"no-reconnect", false, opt_no_reconnect,
     "  --no-reconnect    : a lost line stays lost (by default it is opened\n"
     "                      again once it is back)\n"},
    {"charset", true, opt_charset,
     "  --charset NAME    : host text utf-8 or cp437 (PC art); utf-8 with --device\n"},
    {"list", false, opt_list,
     "  --list            : the serial devices of this machine, and which you may open\n"},
    {"emulation", true, opt_emulation,
     "  --emulation NAME  : the terminal the host talks to: vt220 (the default\n"
     "                      with --device), vt102, ansi or minix\n"},
    {"commands", false, opt_commands,
     "  --commands        : the session commands (help, scrollback, BREAK, DTR/RTS,\n"
     "                      hex, echo, maps, log, file transfer) also without\n"
     "                      --device, where they are on anyway\n"},
    {"pulse", true, opt_pulse,
     "  --pulse MS        : how long the commands D and R drop DTR or RTS (100)\n"},
    {"map-in", true, opt_map_in,
     "  --map-in MAPS     : maps on received bytes: lfcrlf, crcrlf, crlf, del2bs,\n"
     "                      bs2del (comma-separated) or none\n"},
    {"map-out", true, opt_map_out,
     "  --map-out MAPS    : the same maps on the bytes typed keys send\n"},
    {"no-autostart", false, opt_no_autostart,
     "  --no-autostart    : a ZMODEM send from the host does not start a download\n"},
    {"help", false, opt_help, "  --help            : this text\n"},
    {"version", false, opt_version, "  --version         : the version line\n"},
};

int opt_help(StartOptions &, const char *)
{
    help_text(help_env);
    std::fputs("Long options (also in VELOTRA; a value may follow \"=\"):\n", stdout);
    for (const LongOption &o : long_options)
        std::fputs(o.help, stdout);
    std::fputs("\nThe command key (Ctrl-A unless configured otherwise) followed by x\n"
               "ends a session. With --device or --commands it is followed by:\n",
               stdout);
    commands_help(stdout);
    std::exit(0);
}

} // namespace

int long_option(StartOptions &opt, char **vec, int nvec, int *word, const char *envval)
{
    help_env = envval;
    std::string_view w = vec[*word] + 2;
    size_t eq = w.find('=');
    std::string_view name = w.substr(0, eq);
    for (const LongOption &o : long_options) {
        if (name != o.name)
            continue;
        const char *value = nullptr;
        if (eq != std::string_view::npos) {
            if (!o.takes_value) {
                std::fprintf(stderr, "velotra: option '--%s' doesn't allow an argument\n", o.name);
                return -1;
            }
            value = vec[*word] + 2 + eq + 1;
        } else if (o.takes_value) {
            if (*word + 1 >= nvec) {
                std::fprintf(stderr, "velotra: option '--%s' requires an argument\n", o.name);
                return -1;
            }
            value = vec[++*word];
        }
        if (o.apply(opt, value) < 0)
            std::exit(1);
        return 0;
    }
    std::fprintf(stderr, "velotra: unrecognized option '%s'\n", vec[*word]);
    return -1;
}

// Characters from 128 up as --charset says (a direct session talks to
// today's devices: UTF-8 unless told otherwise). Without it, nothing
// changes: not even the locale is looked at. The emulator and the screen
// driver take the result from the record when they set up.
static void settle_charset(StartOptions &opt)
{
    const char *cs = opt.charset ? opt.charset : opt.device ? "utf-8" : nullptr;
    if (cs == nullptr)
        return;
    setlocale(LC_CTYPE, "");
    opt.term_utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    // The widths of characters come from the C library, which knows them
    // only in a UTF-8 locale; the terminal still gets "?" for them.
    if (!opt.term_utf8)
        setlocale(LC_CTYPE, "C.UTF-8");
    if (std::strcmp(cs, "utf-8") == 0)
        opt.host_charset = OPT_CHARSET_UTF8;
    else if (opt.term_utf8)
        // PC art on a terminal that cannot show its characters keeps the
        // translation to look-alikes.
        opt.host_charset = OPT_CHARSET_CP437;
}

void apply_line_options(StartOptions &opt)
{
    settle_charset(opt);
    if (opt.device) {
        // Under the program's ids a user may not reach any device this way:
        // only one the user could open with their own ids, or the one the
        // configuration names anyway.
        // A network line is always reached with the user's own ids alone.
        NetAddr na;
        const char *why;
        bool network = net_parse(opt.device, na, &why) == 1;
        bool extra_ids = eff_uid != real_uid || eff_gid != real_gid;
        if (extra_ids && !network && std::strcmp(opt.device, P_PORT) != 0) {
            if (access(opt.device, R_OK | W_OK) != 0)
                device_refused(opt.device);
            opt.port_as_user = true;
        }
        opt.stopbits = 1;
    }
    if (opt.mode)
        opt.stopbits = opt.mode[2] - '0';
    opt.any_speed = opt.device || opt.speed;
    params_take_options(opt);
}
