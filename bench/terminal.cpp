// The whole program on a serial line, beside GNU screen and tmux on the same
// kind of line. Each program runs in a pseudo-terminal of 80x25 (TERM=xterm)
// whose master this harness reads and discards, counting the bytes; its
// serial line is a second pseudo-terminal whose master plays the host and
// writes one of the three workloads, followed by an end marker on a line of
// its own. A run lasts from the first byte written until the marker shows up
// in the program's output (escape sequences stripped).
//
// The workloads: the three of workloads.h (1 MiB each) and the three of the
// shared generator gen_workloads.py (plain text, colour text, full-screen
// traffic; 8 MiB each, VBENCH_GEN_MB to change), which is run once into a
// temporary directory (VBENCH_GEN names the script when it is not found
// beside the source tree), and utf8_text (workloads.h: plain text in which
// one word in three is UTF-8, wide characters among them; every program runs
// in a UTF-8 locale for it and velotra with --charset utf-8, so its speed
// beside plain_text's is what UTF-8 costs). Every round starts with auto-wrap on, cursor home
// and a cleared screen, so that every program starts the same way.
//
// Two cases: the user's terminal read as fast as the harness can (BM_line),
// and read at a fixed rate (BM_slow: 500 KB/s, VBENCH_SLOW_KBS to change; the
// first 2 MiB of each workload, VBENCH_SLOW_MB), as over a slow ssh link. In
// the slow case the time runs until the marker is on the terminal, so it
// counts both how fast the host could send and how soon the user sees the
// end.
//
// For velotra, every round's final screen (the terminal window) is compared
// with libvterm's rendering of the same host bytes: `screen_ok` is 1 when
// they agreed in every round (characters; VBENCH_CAPTURE keeps the bytes).
//
// Reported per program and workload: MB/s of host input, bytes written to
// the user's terminal per input byte, peak resident memory (VmHWM, summed
// over every process of the run: the tmux server, client and the line
// copier; screen's front end and back end). A separate run leaves each
// program idle for ten seconds and reports the processor time it used
// (utime+stime ticks, and the scheduler's nanoseconds), its wake-ups and the
// bytes it wrote.
//
// The programs:
//   velotra  the binary under test with colour on (-c on), on a private
//            library directory whose configuration names the line;
//   screen   `screen -c <rc> /dev/pts/N 19200` (rc: startup_message off);
//   tmux     `tmux -f /dev/null new-session` running a shell that puts the
//            pane and the line into raw mode and runs `cat` on the line;
//   base     with VBENCH_BASELINE=<path>, another build of velotra measured
//            beside the one under test, in the same run.
// When run as root, all three run as the ordinary test user (velotra warns
// and pauses when started as root).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <poll.h>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "support/pty.h"
#include "support/run.h"
#include "support/users.h"
#include "support/vterm_screen.h"
#include "workloads.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

enum Prog { VELOTRA, SCREEN, TMUX, BASE, PUMP };
constexpr int NPROG = 5;
const char *const prog_names[NPROG] = {"velotra", "screen", "tmux", "base", "pump"};

// ---- workloads ----

constexpr int NWORK = 7;
const char *const work_names[NWORK] = {"plain_text",   "colour_changes", "screen_updates",
                                       "gen_plain", "gen_color",      "gen_fullscreen", "utf8_text"};
// The workload that is UTF-8: every program runs in a UTF-8 locale for it,
// velotra with --charset utf-8, and libvterm takes UTF-8.
constexpr int UTF8_WORK = 6;

std::string env_or(const char *name, const std::string &dflt)
{
    const char *v = std::getenv(name);
    return v && *v ? v : dflt;
}

std::string read_all(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    std::string s;
    char b[65536];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
    std::fclose(f);
    return s;
}

// The generator's three streams, made once per run.
const std::vector<std::string> &generated()
{
    static std::vector<std::string> w = [] {
        std::vector<std::string> out;
        std::string gen = env_or("VBENCH_GEN", "");
        for (const char *rel : {"/../shared/bench/gen_workloads.py", "/../../shared/bench/gen_workloads.py"})
            if (gen.empty() && access((std::string(SOURCE_DIR) + rel).c_str(), R_OK) == 0)
                gen = std::string(SOURCE_DIR) + rel;
        if (gen.empty()) {
            std::fprintf(stderr, "gen_workloads.py not found (set VBENCH_GEN): its workloads are skipped\n");
            return out;
        }
        char dir[] = "/tmp/velotra-workloads-XXXXXX";
        if (!mkdtemp(dir)) return out;
        long mb = std::atol(env_or("VBENCH_GEN_MB", "8").c_str());
        std::string cmd = "python3 '" + gen + "' " + dir + " --size " + std::to_string(mb * 1024 * 1024) + " >/dev/null";
        if (std::system(cmd.c_str()) == 0)
            for (const char *f : {"plain.bin", "color.bin", "fullscreen.bin"}) out.push_back(read_all(std::string(dir) + "/" + f));
        std::string rm = std::string("rm -rf ") + dir;
        (void)!std::system(rm.c_str());
        return out;
    }();
    return w;
}

// Workload i, or an empty string when it cannot be had.
const std::string &work(int i)
{
    static const std::string none;
    if (i < 3) return workloads::get(i);
    if (i == UTF8_WORK) {
        static const std::string u = workloads::utf8_text();
        return u;
    }
    const auto &g = generated();
    return (size_t)(i - 3) < g.size() ? g[(size_t)(i - 3)] : none;
}

// Follows the terminal output, dropping escape sequences and control
// characters, and keeps the last printable characters to look for the marker.
struct Stripper {
    enum { TEXT, ESC, CSI, OSC, OSC_ESC, CHARSET } st = TEXT;
    std::string tail;
    // The marker looked for, and whether it has gone by: a program that
    // draws the screen from its image may send rows below it afterwards.
    std::string marker;
    bool seen = false;
    size_t at_count = 0;   // '@' shown as text (the latency case's key)

    void feed(const char *p, size_t n)
    {
        for (size_t i = 0; i < n; i++) {
            unsigned char c = (unsigned char)p[i];
            switch (st) {
            case TEXT:
                if (c == 033)
                    st = ESC;
                else if (c >= 0x20 && c < 0x7f) {
                    tail += (char)c;
                    if (c == '@') at_count++;
                }
                break;
            case ESC:
                st = c == '[' ? CSI : c == ']' ? OSC : (c == '(' || c == ')' || c == '#') ? CHARSET : TEXT;
                break;
            case CSI:
                if (c >= 0x40 && c <= 0x7e) st = TEXT;
                break;
            case OSC:
                if (c == 7) st = TEXT;
                else if (c == 033) st = OSC_ESC;
                break;
            case OSC_ESC: st = c == '\\' ? TEXT : OSC; break;
            case CHARSET: st = TEXT; break;
            }
        }
        if (!seen && !marker.empty() && tail.find(marker) != std::string::npos) seen = true;
        if (tail.size() > 4096) tail.erase(0, tail.size() - 256);
    }
};

struct ProcStats {
    long ticks = 0;              // utime + stime
    unsigned long long ns = 0;   // time on the processor, from schedstat
    long switches = 0;           // voluntary + involuntary context switches
    long hwm_kib = 0;            // peak resident set
};

std::string slurp(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string s;
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, (size_t)n);
    close(fd);
    return s;
}

long status_field(const std::string &status, const char *name)
{
    size_t p = status.find(name);
    return p == std::string::npos ? 0 : std::atol(status.c_str() + p + std::strlen(name));
}

ProcStats proc_stats(pid_t pid)
{
    ProcStats s;
    std::string dir = "/proc/" + std::to_string(pid);
    std::string stat = slurp(dir + "/stat");
    size_t p = stat.rfind(')');
    if (p != std::string::npos) {
        // Fields after the command name start at field 3 (state); utime and
        // stime are fields 14 and 15.
        const char *q = stat.c_str() + p + 2;
        for (int f = 3; f <= 15 && *q; f++) {
            if (f == 14) s.ticks += std::atol(q);
            if (f == 15) s.ticks += std::atol(q);
            q = std::strchr(q, ' ');
            if (!q) break;
            q++;
        }
    }
    s.ns = std::strtoull(slurp(dir + "/schedstat").c_str(), nullptr, 10);
    std::string status = slurp(dir + "/status");
    s.hwm_kib = status_field(status, "VmHWM:");
    s.switches = status_field(status, "voluntary_ctxt_switches:") +
                 status_field(status, "nonvoluntary_ctxt_switches:");
    return s;
}

// The practical limit: a plain read/write pump between the line and the
// terminal, both raw; each wake-up is one poll, one read of what is there,
// and the writes it takes. Keys typed go the other way.
[[noreturn]] void pump_main(const std::string &line_path)
{
    int fd = open(line_path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) _exit(126);
    termios t{};
    for (int f : {fd, 0})
        if (tcgetattr(f, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(f, TCSANOW, &t);
        }
    static char buf[16384];
    auto copy = [](int from, int to) {
        ssize_t n = read(from, buf, sizeof buf);
        if (n <= 0) return n < 0 && errno == EINTR;
        for (ssize_t o = 0; o < n;) {
            ssize_t w = write(to, buf + o, (size_t)(n - o));
            if (w <= 0) return false;
            o += w;
        }
        return true;
    };
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
        if (poll(p, 2, -1) <= 0) continue;
        if (p[0].revents && !copy(fd, 1)) _exit(0);
        if (p[1].revents && !copy(0, fd)) _exit(0);
    }
}

// One program attached to a fresh line in a fresh terminal.
struct Run {
    Prog prog;
    tst::TempDir dir{"velotra-bench"};
    tst::Pty line, tty;
    pid_t leader = -1;
    std::string tag;
    std::string err_path;
    size_t rate = 0;                    // bytes per second the terminal is read at; 0: at once
    size_t host_rate = 0;               // bytes per second the host sends at; 0: as fast as it can
    double host_budget = 0;
    double budget = 0;                  // bytes the terminal may still be read now
    Clock::time_point refilled = Clock::now();
    std::string kept;                   // what was drawn, while keep is set
    bool keep = false;
    unsigned long long out_bytes = 0;   // everything read from the terminal
    int capture = -1;                   // where the terminal output is also copied
    Stripper text;
    char buf[65536];

    explicit Run(Prog p, bool utf8 = false) : prog(p)
    {
        line = tst::open_pty(24, 80, true);
        tty = tst::open_pty(25, 80, false);
        tag = "VBENCH_TAG=" + std::to_string(getpid()) + "-" + std::to_string(tty.master) + "-" +
              std::to_string(Clock::now().time_since_epoch().count());
        uid_t uid = getuid();
        gid_t gid = getgid();
        if (tst::is_root()) {
            tst::User u = tst::test_user();
            uid = u.uid;
            gid = u.gid;
        }
        std::string home = dir.file("home"), lib = dir.file("lib"), lock = dir.file("lock"),
                    sock = dir.file("sock");
        for (auto &d : {home, lib, lock, sock}) {
            mkdir(d.c_str(), 0700);
            (void)!chown(d.c_str(), uid, gid);
        }
        for (auto &f : {line.slave_path, tty.slave_path}) (void)!chown(f.c_str(), uid, gid);
        err_path = dir.file("stderr");

        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home, "TERM=xterm",
                                        utf8 ? "LANG=C.UTF-8" : "LANG=C", "SHELL=/bin/sh", tag};
        std::vector<std::string> argv;
        switch (prog) {
        case VELOTRA:
        case BASE:
            tst::write_file(lib + "/velorc.dfl", "pr port " + line.slave_path + "\npr lock " + lock +
                                                     "\npu minit AT&F^M\npu mreset ATZ^M\n");
            env.push_back("VELOTRA_LIBDIR=" + lib);
            // Colour on, as the other two show it: without it the colour
            // workload would be drawn in black and white.
            // VBENCH_VELOTRA names another build to measure instead.
            argv = {prog == BASE ? env_or("VBENCH_BASELINE", VELOTRA_BIN)
                                 : env_or("VBENCH_VELOTRA", VELOTRA_BIN),
                    "-c", "on"};
            if (utf8) {
                argv.push_back("--charset");
                argv.push_back("utf-8");
            }
            break;
        case SCREEN: {
            std::string rc = dir.file("screenrc");
            tst::write_file(rc, "startup_message off\n");
            env.push_back("SCREENDIR=" + sock);
            argv = {"/usr/bin/screen", "-c", rc, line.slave_path, "19200"};
            break;
        }
        case TMUX:
            // Keys typed in the pane go to the line too (the latency case).
            env.push_back("TMUX_TMPDIR=" + sock);
            argv = {"/usr/bin/tmux", "-f", "/dev/null", "new-session",
                    "stty raw -echo; stty raw -echo <" + line.slave_path + "; cat " + line.slave_path +
                        " & exec cat >" + line.slave_path};
            break;
        case PUMP:
            break;
        }

        leader = fork();
        if (leader == 0) {
            setsid();
            int fd = open(tty.slave_path.c_str(), O_RDWR);
            ioctl(fd, TIOCSCTTY, 0);
            dup2(fd, 0);
            dup2(fd, 1);
            int efd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(efd, 2);
            if (uid != getuid() && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
                _exit(126);
            for (int i = 3; i < 1024; i++) close(i);
            if (prog == PUMP) pump_main(line.slave_path);
            std::vector<char *> a, e;
            for (auto &s : argv) a.push_back(const_cast<char *>(s.c_str()));
            a.push_back(nullptr);
            for (auto &s : env) e.push_back(const_cast<char *>(s.c_str()));
            e.push_back(nullptr);
            execve(a[0], a.data(), e.data());
            _exit(127);
        }
        fcntl(line.master, F_SETFL, O_NONBLOCK);
        fcntl(tty.master, F_SETFL, O_NONBLOCK);
    }

    ~Run()
    {
        for (pid_t p : pids()) kill(p, SIGKILL);
        if (leader > 0) {
            kill(leader, SIGKILL);
            waitpid(leader, nullptr, 0);
        }
    }

    // Every process of this run, found by the tag in its environment (the
    // tmux server and screen's back end leave the leader's process tree).
    std::vector<pid_t> pids() const
    {
        std::vector<pid_t> out;
        // The pump is the leader itself (no exec, so no tag of its own).
        if (prog == PUMP) {
            if (leader > 0) out.push_back(leader);
            return out;
        }
        DIR *d = opendir("/proc");
        if (!d) return out;
        while (dirent *e = readdir(d)) {
            pid_t p = (pid_t)std::atoi(e->d_name);
            if (p <= 0) continue;
            std::string env = slurp("/proc/" + std::string(e->d_name) + "/environ");
            for (size_t i = 0; i < env.size();) {
                size_t z = env.find('\0', i);
                if (z == std::string::npos) z = env.size();
                if (env.compare(i, z - i, tag) == 0) {
                    out.push_back(p);
                    break;
                }
                i = z + 1;
            }
        }
        closedir(d);
        return out;
    }

    ProcStats stats() const
    {
        ProcStats sum;
        for (pid_t p : pids()) {
            ProcStats s = proc_stats(p);
            sum.ticks += s.ticks;
            sum.ns += s.ns;
            sum.switches += s.switches;
            sum.hwm_kib += s.hwm_kib;
        }
        return sum;
    }

    // Reads the terminal (and whatever the program sends to the host) for up
    // to `wait`; returns whether any terminal output came.
    bool pump(std::chrono::milliseconds wait)
    {
        pollfd p[2] = {{tty.master, POLLIN, 0}, {line.master, POLLIN, 0}};
        if (poll(p, 2, (int)wait.count()) <= 0) return false;
        bool got = false;
        if (p[0].revents & POLLIN) {
            ssize_t n;
            while ((n = read(tty.master, buf, sizeof buf)) > 0) {
                took(buf, (size_t)n);
                got = true;
            }
        }
        if (p[1].revents & POLLIN)
            while (read(line.master, buf, sizeof buf) > 0) {
            }
        return got;
    }

    // Reads until the terminal has been quiet for `quiet`.
    void settle(std::chrono::milliseconds quiet, std::chrono::milliseconds max = 10s)
    {
        auto end = Clock::now() + max;
        auto last = Clock::now();
        while (Clock::now() < end && Clock::now() - last < quiet)
            if (pump(20ms)) last = Clock::now();
    }

    void took(const char *p, size_t n)
    {
        out_bytes += (unsigned long long)n;
        text.feed(p, n);
        if (keep) kept.append(p, n);
        if (capture >= 0) (void)!write(capture, p, n);
    }

    // How much the terminal may be read now: all of the buffer, or what the
    // rate allows since the last read (at most 20 ms worth, as a terminal
    // that drains steadily).
    size_t allowance()
    {
        if (!rate) return sizeof buf;
        auto now = Clock::now();
        budget += (double)rate * std::chrono::duration<double>(now - refilled).count();
        refilled = now;
        budget = std::min(budget, (double)rate / 50);
        return (size_t)std::min(budget, (double)sizeof buf);
    }

    bool line_raw() const
    {
        termios t{};
        return tcgetattr(line.master, &t) == 0 && !(t.c_lflag & ICANON);
    }

    // Up and attached to the line: the line is raw (the program, or the
    // shell in the tmux pane, set it), something was drawn, and the drawing
    // has stopped.
    bool ready()
    {
        auto end = Clock::now() + 15s;
        while (Clock::now() < end) {
            pump(20ms);
            bool up = prog == VELOTRA || prog == BASE ? text.tail.find("Offline") != std::string::npos
                      : prog == PUMP ? true : out_bytes > 0;
            if (up && line_raw()) {
                // velotra closes its start-up box a moment after the
                // modem's init string: wait that out too.
                settle(prog == VELOTRA || prog == BASE ? 2500ms : 700ms);
                return true;
            }
            int st;
            if (waitpid(leader, &st, WNOHANG) == leader) {
                leader = -1;
                return false;
            }
        }
        return false;
    }

    // Writes the input as the host while reading the terminal; returns the
    // time from the first byte written to the marker's appearance, or a
    // negative duration when the marker did not come within the deadline.
    double feed(const std::string &in, const std::string &marker, unsigned long long &out)
    {
        text.tail.clear();
        text.marker = marker;
        text.seen = false;
        unsigned long long before = out_bytes;
        size_t off = 0;
        auto start = Clock::now();
        auto deadline = start + 300s;
        auto sent = start;
        host_budget = 0;
        double secs = -1;
        while (Clock::now() < deadline) {
            size_t allow = allowance();
            size_t may = in.size() - off;
            if (host_rate) {
                // As a line of that speed delivers: in pieces of what the
                // time since the last one allows.
                auto now = Clock::now();
                host_budget = std::min(host_budget + (double)host_rate * std::chrono::duration<double>(now - sent).count(),
                                       (double)host_rate / 100);
                sent = now;
                may = std::min(may, (size_t)host_budget);
            }
            pollfd p[2] = {{allow ? tty.master : -1, POLLIN, 0},
                           {line.master, (short)(POLLIN | (may ? POLLOUT : 0)), 0}};
            if (poll(p, 2, allow && may ? 100 : 2) <= 0) continue;
            if (p[0].revents & POLLIN) {
                ssize_t n;
                while (allow > 0 && (n = read(tty.master, buf, allow)) > 0) {
                    took(buf, (size_t)n);
                    if (rate) {
                        budget -= (double)n;
                        allow = 0;
                    }
                }
                if (off == in.size() && text.seen) {
                    secs = std::chrono::duration<double>(Clock::now() - start).count();
                    break;
                }
            }
            if (p[1].revents & POLLIN)
                while (read(line.master, buf, sizeof buf) > 0) {
                }
            if ((p[1].revents & POLLOUT) && may) {
                ssize_t n = write(line.master, in.data() + off, std::min<size_t>(may, 4096));
                if (n > 0) {
                    off += (size_t)n;
                    host_budget -= (double)n;
                }
            }
        }
        // What is still drawn after the marker is part of the cost of the
        // input, not of its speed.
        settle(300ms);
        out = out_bytes - before;
        return secs;
    }
};

// With VBENCH_PROFILE=<dir> set, the program's main process is recorded with
// `perf record --call-graph dwarf` while the workload runs, into <dir>/<program>-<pid>.data.
struct Profiler {
    pid_t perf = -1;
    explicit Profiler(const Run &r)
    {
        const char *dir = std::getenv("VBENCH_PROFILE");
        std::vector<pid_t> p = r.pids();
        if (!dir || p.empty()) return;
        // The process that reads the line: velotra itself, screen's back
        // end ("SCREEN"), the tmux server ("tmux: server").
        pid_t target = p[0];
        for (pid_t q : p) {
            std::string cmd = slurp("/proc/" + std::to_string(q) + "/cmdline");
            if (cmd.rfind("SCREEN", 0) == 0 || cmd.rfind("tmux: server", 0) == 0) target = q;
        }
        std::string out = std::string(dir) + "/" + prog_names[r.prog] + "-" + std::to_string(target) + ".data";
        std::string pid = std::to_string(target);
        perf = fork();
        if (perf == 0) {
            int nul = open("/dev/null", O_WRONLY);
            dup2(nul, 1);
            dup2(nul, 2);
            execlp("perf", "perf", "record", "-q", "--call-graph", "dwarf,16384", "-e", "cpu-clock", "-o", out.c_str(), "-p", pid.c_str(),
                   (char *)nullptr);
            _exit(127);
        }
        usleep(500000);  // let it attach
    }
    void stop()
    {
        if (perf <= 0) return;
        kill(perf, SIGINT);
        waitpid(perf, nullptr, 0);
        perf = -1;
    }
    ~Profiler() { stop(); }
};

// With VBENCH_CAPTURE=<dir>, what the program draws during the measurement
// goes to <dir>/<program>-<workload>.out, to see where the bytes go.
int open_capture(Prog prog, const char *what)
{
    const char *dir = std::getenv("VBENCH_CAPTURE");
    if (!dir) return -1;
    std::string f = std::string(dir) + "/" + prog_names[prog] + "-" + what + ".out";
    return open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// The workload of one measurement: whole, or for the slow case its first
// VBENCH_SLOW_MB megabytes, cut at a line end.
std::string the_work(int which, bool slow)
{
    const std::string &w = work(which);
    size_t most = (size_t)std::atol(env_or("VBENCH_SLOW_MB", "2").c_str()) * 1024 * 1024;
    if (!slow || w.size() <= most) return w;
    size_t cut = w.rfind('\n', most);
    return w.substr(0, cut == std::string::npos ? most : cut + 1);
}

// The characters of the terminal window (rows 0..rows-1) as velotra showed
// them, against libvterm's rendering of the host bytes; empty when equal.
std::string screen_mismatch(const tst::VScreen &shown, const tst::VScreen &want)
{
    for (int y = 0; y < want.rows(); y++)
        if (shown.row(y) != want.row(y))
            return "row " + std::to_string(y) + ":\n  shown |" + shown.row(y) + "|\n  host  |" + want.row(y) + "|";
    return "";
}

// The program started for a benchmark, or nullptr when it cannot take
// part: the base build without VBENCH_BASELINE, or a program that did not
// come up. The benchmark is then skipped, saying why.
std::unique_ptr<Run> start_run(benchmark::State &state, Prog prog, bool utf8 = false)
{
    if (prog == BASE && !std::getenv("VBENCH_BASELINE")) {
        state.SkipWithError("no VBENCH_BASELINE");
        return nullptr;
    }
    auto r = std::make_unique<Run>(prog, utf8);
    if (r->ready())
        return r;
    state.SkipWithError(("did not start: " + tst::read_file(r->err_path)).c_str());
    return nullptr;
}

// Throughput, terminal bytes and memory for one program on one workload,
// with the terminal read at once or at a fixed rate.
void measure(benchmark::State &state, bool slow, bool baud = false)
{
    Prog prog = (Prog)state.range(0);
    int which = (int)state.range(1);
    std::string work = the_work(which, slow);
    if (baud) {
        // The first VBENCH_BAUD_KB (64) KiB, cut at a line end.
        size_t most = (size_t)std::atol(env_or("VBENCH_BAUD_KB", "64").c_str()) * 1024;
        size_t cut = work.size() > most ? work.rfind('\n', most) : std::string::npos;
        if (work.size() > most) work = work.substr(0, cut == std::string::npos ? most : cut + 1);
    }
    if (work.empty()) {
        state.SkipWithError("workload not available");
        return;
    }
    bool utf8 = which == UTF8_WORK;
    auto run = start_run(state, prog, utf8);
    if (!run)
        return;
    Run &r = *run;
    bool check = prog == VELOTRA || prog == BASE;
    // velotra's terminal window is all but its status line.
    tst::VScreen shown(25, 80, utf8), want(24, 80, utf8);
    r.keep = check;
    unsigned long long out_total = 0, in_total = 0;
    int round = 0, mismatches = 0;
    ProcStats s0 = r.stats();
    Profiler prof(r);
    r.capture = open_capture(prog, (std::string(work_names[which]) + (slow ? "-slow" : "")).c_str());
    if (slow) r.rate = (size_t)std::atol(env_or("VBENCH_SLOW_KBS", "500").c_str()) * 1000;
    // A 115200 baud line (VBENCH_BAUD to change) carries 10 bits a byte.
    if (baud) r.host_rate = (size_t)std::atol(env_or("VBENCH_BAUD", "115200").c_str()) / 10;
    // At line rate every program keeps its own start state (velotra's VT102
    // without auto-wrap), as a session would.
    if (baud) want.feed("\033[?7l");
    for (auto _ : state) {
        std::string marker = "END-OF-WORKLOAD-" + std::to_string(++round) + "-DONE";
        std::string in = std::string(baud ? "" : "\033[?7h") + "\033[H\033[2J" + work + "\033[r\033[0m\r\n" + marker + "\r\n";
        unsigned long long out = 0;
        r.budget = 0;
        r.refilled = Clock::now();
        double secs = r.feed(in, marker, out);
        if (secs < 0) {
            state.SkipWithError("end marker never shown");
            return;
        }
        state.SetIterationTime(secs);
        out_total += out;
        in_total += in.size();
        if (check) {
            state.PauseTiming();
            // libvterm is given the bytes in pieces: whole megabytes at once
            // have crashed it.
            for (size_t i = 0; i < r.kept.size(); i += 4096) shown.feed(r.kept.substr(i, 4096));
            r.kept.clear();
            for (size_t i = 0; i < in.size(); i += 4096) want.feed(in.substr(i, 4096));
            std::string diff = screen_mismatch(shown, want);
            if (!diff.empty()) {
                mismatches++;
                std::fprintf(stderr, "%s/%s%s round %d: final screen differs from libvterm's, %s\n",
                             prog_names[prog], work_names[which], slow ? " (slow)" : "", round, diff.c_str());
            }
            state.ResumeTiming();
        }
    }
    prof.stop();
    if (r.capture >= 0) close(r.capture);
    ProcStats s = r.stats();
    state.SetBytesProcessed((int64_t)in_total);
    // Processor time of the program's own processes per megabyte of input:
    // steadier than the wall clock on a busy machine.
    state.counters["cpu_ms_per_mb"] = (double)(s.ns - s0.ns) / 1e6 / ((double)in_total / 1e6);
    state.counters["out_per_in"] = (double)out_total / (double)in_total;
    state.counters["peak_kib"] = (double)s.hwm_kib;
    state.counters["procs"] = (double)r.pids().size();
    state.counters["screen_ok"] = check ? (mismatches == 0 ? 1 : 0) : -1;
    state.SetLabel(std::string(prog_names[prog]) + "/" + work_names[which] + (slow ? "/slow" : baud ? "/baud" : ""));
}

void BM_line(benchmark::State &state) { measure(state, false); }
void BM_slow(benchmark::State &state) { measure(state, true); }
void BM_baud(benchmark::State &state) { measure(state, false, true); }

// System calls of the program's processes per MB of host input, counted
// with strace -c while one round of the workload goes through.
void BM_syscalls(benchmark::State &state)
{
    Prog prog = (Prog)state.range(0);
    int which = (int)state.range(1);
    const std::string &work = the_work(which, false);
    if (work.empty() || access("/usr/bin/strace", X_OK) != 0) {
        state.SkipWithError("workload or strace not available");
        return;
    }
    auto run = start_run(state, prog);
    if (!run)
        return;
    Run &r = *run;
    std::string out = r.dir.file("strace.out");
    std::vector<std::string> argv = {"/usr/bin/strace", "-c", "-f", "-q", "-o", out};
    for (pid_t p : r.pids()) {
        argv.push_back("-p");
        argv.push_back(std::to_string(p));
    }
    pid_t tracer = fork();
    if (tracer == 0) {
        int nul = open("/dev/null", O_WRONLY);
        dup2(nul, 1);
        dup2(nul, 2);
        std::vector<char *> a;
        for (auto &x : argv) a.push_back(const_cast<char *>(x.c_str()));
        a.push_back(nullptr);
        execv(a[0], a.data());
        _exit(127);
    }
    usleep(500000);  // let it attach
    double calls = 0;
    size_t in_total = 0;
    for (auto _ : state) {
        std::string marker = "END-OF-WORKLOAD-SYSCALLS-DONE";
        std::string in = "\033[?7h\033[H\033[2J" + work + "\033[r\033[0m\r\n" + marker + "\r\n";
        unsigned long long o = 0;
        double secs = r.feed(in, marker, o);
        state.SetIterationTime(secs > 0 ? secs : 1);
        in_total += in.size();
    }
    kill(tracer, SIGINT);
    waitpid(tracer, nullptr, 0);
    // The summary's last line: "100.00  seconds  usecs/call  calls  [errors]  total".
    std::string sum = tst::read_file(out);
    size_t t = sum.rfind(" total");
    if (t != std::string::npos) {
        size_t b = sum.rfind('\n', t);
        std::vector<std::string> f;
        std::string w;
        for (char c : sum.substr(b + 1, t - b - 1) + " ")
            if (c == ' ') {
                if (!w.empty()) f.push_back(w);
                w.clear();
            } else {
                w += c;
            }
        if (f.size() >= 4) calls = std::atof(f[3].c_str());
    }
    state.counters["syscalls_per_mb"] = calls / ((double)in_total / 1e6);
    state.SetLabel(std::string(prog_names[prog]) + "/" + work_names[which] + "/syscalls");
}

// Typing latency beside a streaming device: the host sends text at 50 KB/s
// (VBENCH_STREAM_KBS) and echoes every key it receives at once; the time
// runs from writing the key on the user's terminal until its echo is shown
// there. 500 keys (VBENCH_KEYS), one at a time, at least 20 ms apart.
void BM_latency(benchmark::State &state)
{
    Prog prog = (Prog)state.range(0);
    auto run = start_run(state, prog);
    if (!run)
        return;
    Run &r = *run;
    // The stream: plain text without the key character.
    std::string stream = workloads::get(0);
    std::replace(stream.begin(), stream.end(), '@', 'a');
    const double rate = std::atof(env_or("VBENCH_STREAM_KBS", "50").c_str()) * 1000;
    const int keys = std::atoi(env_or("VBENCH_KEYS", "500").c_str());
    std::vector<double> lat;
    for (auto _ : state) {
        size_t off = 0;
        double budget = 0;
        auto last = Clock::now(), start = last, next_key = last + 200ms;
        bool waiting = false;
        Clock::time_point typed;
        size_t seen = r.text.at_count;
        std::string echo;   // echoes owed to the line, written before more text
        while ((int)lat.size() < keys && Clock::now() - start < 120s) {
            auto now = Clock::now();
            budget = std::min(budget + rate * std::chrono::duration<double>(now - last).count(), rate / 100);
            last = now;
            if (!waiting && now >= next_key) {
                (void)!write(r.tty.master, "@", 1);
                typed = now;
                waiting = true;
            }
            if (waiting && now - typed > 2s) {
                lat.push_back(2000);
                waiting = false;
                next_key = now + 20ms;
            }
            pollfd p[2] = {{r.tty.master, POLLIN, 0}, {r.line.master, POLLIN, 0}};
            poll(p, 2, 1);
            if (p[1].revents & POLLIN) {
                ssize_t n;
                while ((n = read(r.line.master, r.buf, sizeof r.buf)) > 0)
                    for (ssize_t i = 0; i < n; i++)
                        if (r.buf[i] == '@') echo += '@';
            }
            if (!echo.empty() && write(r.line.master, echo.data(), echo.size()) > 0) echo.clear();
            size_t may = (size_t)budget;
            if (may > 0) {
                if (off + may > stream.size()) off = 0;
                ssize_t n = write(r.line.master, stream.data() + off, may);
                if (n > 0) {
                    off += (size_t)n;
                    budget -= (double)n;
                }
            }
            if (p[0].revents & POLLIN) {
                ssize_t n;
                while ((n = read(r.tty.master, r.buf, sizeof r.buf)) > 0) r.took(r.buf, (size_t)n);
                if (waiting && r.text.at_count > seen) {
                    auto done = Clock::now();
                    lat.push_back(std::chrono::duration<double, std::milli>(done - typed).count());
                    waiting = false;
                    next_key = done + 20ms;
                }
                seen = r.text.at_count;
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(lat.begin(), lat.end());
    auto pct = [&](double q) { return lat.empty() ? -1 : lat[std::min(lat.size() - 1, (size_t)(q * (double)lat.size()))]; };
    state.counters["median_ms"] = pct(0.5);
    state.counters["p99_ms"] = pct(0.99);
    state.counters["keys"] = (double)lat.size();
    state.SetLabel(std::string(prog_names[prog]) + "/latency");
}

// Ten seconds of nothing: processor time, wake-ups and bytes drawn.
void BM_idle(benchmark::State &state)
{
    Prog prog = (Prog)state.range(0);
    auto run = start_run(state, prog);
    if (!run)
        return;
    Run &r = *run;
    r.capture = open_capture(prog, "idle");
    for (auto _ : state) {
        ProcStats a = r.stats();
        unsigned long long out0 = r.out_bytes;
        auto start = Clock::now(), end = start + 10s;
        while (Clock::now() < end) r.pump(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
        ProcStats b = r.stats();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        state.counters["cpu_ticks"] = (double)(b.ticks - a.ticks);
        state.counters["cpu_ms"] = (double)(b.ns - a.ns) / 1e6;
        state.counters["wakeups"] = (double)(b.switches - a.switches);
        state.counters["bytes_out"] = (double)(r.out_bytes - out0);
    }
    if (r.capture >= 0) close(r.capture);
    state.SetLabel(prog_names[prog]);
}

void line_args(benchmark::internal::Benchmark *b)
{
    bool base = std::getenv("VBENCH_BASELINE");
    for (int w = 0; w < NWORK; w++)
        for (int p = 0; p < NPROG; p++)
            if (p != BASE || base) b->Args({p, w});
}

// The generator's three workloads, for the programs that matter to each.
void baud_args(benchmark::internal::Benchmark *b)
{
    for (int w = 3; w < 6; w++)
        for (int p : {VELOTRA, SCREEN, TMUX, BASE}) b->Args({p, w});
}

void syscall_args(benchmark::internal::Benchmark *b)
{
    for (int p : {VELOTRA, PUMP, BASE}) b->Args({p, 3});
}

BENCHMARK(BM_line)->Apply(line_args)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_slow)->Apply(line_args)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_baud)->Apply(baud_args)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_syscalls)->Apply(syscall_args)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_latency)->DenseRange(0, NPROG - 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_idle)->DenseRange(0, 3)->Iterations(1)->Repetitions(1)->UseManualTime()->Unit(benchmark::kSecond);

// Prints the usual table, then the figures side by side: medians over the
// repetitions (--benchmark_repetitions), with the range of the speeds.
class Summary : public benchmark::ConsoleReporter {
public:
    struct Samples {
        std::vector<double> mbs, cpu, out_per_in, kib, ok;
    };
    Samples line[2][NWORK][NPROG];   // [slow][workload][program]
    std::map<int, benchmark::UserCounters> idle;

    // Colours only on a terminal, so saved output stays readable.
    Summary() : ConsoleReporter(isatty(1) ? OO_Defaults : OO_None) {}

    using Run = benchmark::BenchmarkReporter::Run;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            std::string n = r.benchmark_name();
            int a = -1, b = -1;
            char kind[8] = "";
            if (std::sscanf(n.c_str(), "BM_%4[a-z]/%d/%d", kind, &a, &b) == 3 && a >= 0 && a < NPROG && b >= 0 &&
                b < NWORK && (std::string(kind) == "line" || std::string(kind) == "slow")) {
                Samples &row = line[std::string(kind) == "slow"][b][a];
                row.mbs.push_back(r.counters.at("bytes_per_second") / 1e6);
                row.cpu.push_back(r.counters.at("cpu_ms_per_mb"));
                row.out_per_in.push_back(r.counters.at("out_per_in"));
                row.kib.push_back(r.counters.at("peak_kib"));
                row.ok.push_back(r.counters.at("screen_ok"));
            } else if (std::sscanf(n.c_str(), "BM_idle/%d", &a) == 1) {
                idle[a] = r.counters;
            }
        }
    }

    static double median(std::vector<double> v)
    {
        if (v.empty()) return 0;
        std::sort(v.begin(), v.end());
        size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }

    static const char *screen_word(const Samples &r)
    {
        if (r.ok.empty() || r.ok[0] < 0) return "";
        for (double v : r.ok)
            if (v != 1) return "DIFFERS";
        return "same";
    }

    void table(int slow) const
    {
        std::printf("\n%s\n\n| Workload | Program | MB/s (median) | MB/s range | processor ms per MB | "
                    "terminal bytes per input byte | peak KiB | final screen vs libvterm |\n"
                    "|---|---|---:|---:|---:|---:|---:|---|\n",
                    slow ? "Terminal read at a fixed rate:" : "Terminal read at once:");
        for (int w = 0; w < NWORK; w++)
            for (int p = 0; p < NPROG; p++) {
                const Samples &r = line[slow][w][p];
                if (r.mbs.empty()) continue;
                auto [lo, hi] = std::minmax_element(r.mbs.begin(), r.mbs.end());
                std::printf("| %s | %s | %.2f | %.2f-%.2f | %.0f | %.3f | %.0f | %s |\n", work_names[w],
                            prog_names[p], median(r.mbs), *lo, *hi, median(r.cpu), median(r.out_per_in),
                            median(r.kib), screen_word(r));
            }
        std::printf("\n| Workload | speed velotra / screen | speed velotra / tmux | processor time screen / velotra |"
                    " processor time tmux / velotra | bytes velotra / screen | processor time velotra / base |"
                    " speed velotra / pump | processor time velotra / pump |"
                    "\n|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
        for (int w = 0; w < NWORK; w++) {
            const Samples *r = line[slow][w];
            if (r[0].mbs.empty() || r[1].mbs.empty() || r[2].mbs.empty()) continue;
            auto ratio = [](const std::vector<double> &a, const std::vector<double> &b) {
                return a.empty() || b.empty() ? std::string() : std::to_string(median(a) / median(b)).substr(0, 4);
            };
            std::printf("| %s | %.2f | %.2f | %.2f | %.2f | %.3f | %s | %s | %s |\n", work_names[w],
                        median(r[0].mbs) / median(r[1].mbs), median(r[0].mbs) / median(r[2].mbs),
                        median(r[1].cpu) / median(r[0].cpu), median(r[2].cpu) / median(r[0].cpu),
                        median(r[0].out_per_in) / median(r[1].out_per_in), ratio(r[0].cpu, r[3].cpu).c_str(),
                        ratio(r[0].mbs, r[4].mbs).c_str(), ratio(r[0].cpu, r[4].cpu).c_str());
        }
    }

    void print() const
    {
        table(0);
        table(1);
        if (!idle.empty()) {
            std::printf("\n| Idle 10 s | ticks | processor ms | wake-ups | bytes drawn |\n|---|---:|---:|---:|---:|\n");
            for (auto &[p, c] : idle)
                std::printf("| %s | %.0f | %.2f | %.0f | %.0f |\n", prog_names[p], (double)c.at("cpu_ticks"),
                            (double)c.at("cpu_ms"), (double)c.at("wakeups"), (double)c.at("bytes_out"));
        }
    }
};

}  // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    Summary rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    rep.print();
    benchmark::Shutdown();
    return 0;
}
