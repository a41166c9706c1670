// A running velotra for end-to-end tests: the real binary in a pty of a chosen
// size and TERM (its controlling terminal), a second pty as the serial line
// (the test plays the modem on its master side), a private HOME and library
// directory, and libvterm fed with every byte velotra writes to its terminal.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <functional>
#include <sstream>
#include <vector>
#include <vterm.h>

#include "support/pty.h"
#include "support/run.h"
#include "support/users.h"
#include "support/vterm_screen.h"

#include <grp.h>

namespace e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// libvterm as the user's screen.
struct Screen {
    VTerm *vt = nullptr;
    VTermScreen *scr = nullptr;
    int rows, cols;
    bool utf8;

    // utf8: the terminal takes UTF-8 (as in a UTF-8 locale), and row() gives
    // the characters as UTF-8, the right half of a wide one left out.
    Screen(int r, int c, bool u = false) : rows(r), cols(c), utf8(u)
    {
        vt = vterm_new(rows, cols);
        vterm_set_utf8(vt, utf8 ? 1 : 0);
        scr = vterm_obtain_screen(vt);
        vterm_screen_reset(scr, 1);
    }
    ~Screen() { vterm_free(vt); }
    Screen(const Screen &) = delete;
    Screen &operator=(const Screen &) = delete;

    void feed(const std::string &s) { vterm_input_write(vt, s.data(), s.size()); }
    void resize(int r, int c)
    {
        rows = r;
        cols = c;
        vterm_set_size(vt, r, c);
    }

    std::string row(int y) const
    {
        std::string out;
        for (int x = 0; x < cols; x++) {
            VTermScreenCell cell;
            VTermPos pos{y, x};
            vterm_screen_get_cell(scr, pos, &cell);
            uint32_t ch = cell.chars[0];
            if (utf8 && ch >= 128) {
                out += tst::utf8_of(ch);
                x += cell.width - 1;
                continue;
            }
            out += (ch == 0) ? ' ' : (ch < 128 ? static_cast<char>(ch) : '?');
        }
        return out;
    }
    std::string text() const
    {
        std::string s;
        for (int y = 0; y < rows; y++)
            s += row(y) + "\n";
        return s;
    }
    bool reverse_at(int y, int x) const
    {
        VTermScreenCell cell;
        vterm_screen_get_cell(scr, VTermPos{y, x}, &cell);
        return cell.attrs.reverse;
    }
    VTermPos cursor() const
    {
        VTermPos p;
        vterm_state_get_cursorpos(vterm_obtain_state(vt), &p);
        return p;
    }
};

struct Velotra;

// The binary under test; VELOTRA_E2E_BIN names another build of it (for
// instance one with the sanitizers).
inline std::string default_program()
{
    const char *o = getenv("VELOTRA_E2E_BIN");
    return o && *o ? o : VELOTRA_BIN;
}

struct Config {
    int rows = 25, cols = 80;
    std::string term = "xterm";
    // Arguments; "{line}" in one stands for the serial line's path.
    std::vector<std::string> args;
    // Global configuration lines beyond port and lock. The modem strings are
    // without pauses by default to keep the runs short; tests that look at
    // the pauses put them back.
    std::vector<std::string> conf = {"pu minit AT&F^M", "pu mreset ATZ^M"};
    std::string init_sent = "AT&F\r"; // what the init string puts on the line
    std::vector<std::string> env;   // more NAME=value entries
    std::string user_conf;      // personal configuration file, when not empty
    std::string macros;         // ~/.macros, when not empty
    bool lock = true;
    // The program to run and the user to run it as. By default the binary
    // under test, as the ordinary test user when the tests run as root (so
    // root's start-up warning stays out of the way), else as ourselves.
    std::string program = default_program();
    bool as_root = false;
    // When set (root only): the serial device and the lock directory belong
    // to root and this group, which alone may use them, as on an installed
    // system with a setgid program.
    gid_t device_group = static_cast<gid_t>(-1);
    // Runs when line, terminal and directories exist, just before the start.
    std::function<void(Velotra &)> before_start;
    // Adds f to run after what before_start does already.
    void also_before_start(std::function<void(Velotra &)> f)
    {
        before_start = [first = before_start, f](Velotra &v) {
            if (first)
                first(v);
            f(v);
        };
    }
    // Standard output is a pipe the test reads (and may close) instead of
    // the terminal; the keyboard stays the terminal.
    bool stdout_pipe = false;
    // velotra inherits its terminal non-blocking (as from some shells).
    bool tty_nonblock = false;
    // The user's terminal takes UTF-8 (libvterm in UTF-8 mode; set a UTF-8
    // locale in env to match).
    bool utf8 = false;
};

struct Velotra {
    tst::TempDir dir{"velotra-e2e"};
    tst::Pty line;              // serial line: velotra opens the slave path
    tst::Pty tty;               // the user's terminal
    std::unique_ptr<Screen> screen;
    std::string shown;          // every byte velotra wrote to its terminal
    std::string modem;          // every byte that arrived on the line
    std::string err_path;       // velotra's standard error
    std::string lockdir;
    pid_t pid = -1;             // velotra
    pid_t holder = -1;          // the session holding its terminal
    int out_pipe = -1;          // velotra's standard output, when a pipe
    uid_t run_uid = 0;          // the user velotra runs as
    std::string init_sent;
    int status = -1;            // exit status once reaped, -1 on a signal
    termios tty_before{};       // the user's terminal modes before the start
    termios line_before{};      // the serial line's settings before the start
    // When set, what velotra writes reaches the screen this many bytes at a
    // time and every wait looks at the screen in between, so a window that is
    // drawn and taken down within one read is still seen. The bytes not yet
    // shown wait in `unseen` for the next wait.
    size_t feed_step = 0;
    std::string unseen;
    // Cleared, the far end of the line stops reading it (a stalled line).
    bool read_line = true;
    // While set, the user's terminal is not read (a stalled terminal): what
    // velotra writes piles up in the pty until it is read again.
    bool hold_tty = false;

    explicit Velotra(const Config &c = Config())
    {
        line = tst::open_pty(24, 80, true);
        init_sent = c.init_sent;
        for (auto &a : c.args)
            if (a == "-o")
                init_sent.clear();
        tty = tst::open_pty(c.rows, c.cols, false);
        screen = std::make_unique<Screen>(c.rows, c.cols, c.utf8);
        tcgetattr(tty.slave, &tty_before);
        tcgetattr(line.slave, &line_before);

        std::string home = dir.file("home");
        std::string lib = dir.file("lib");
        lockdir = dir.file("lock");
        mkdir(home.c_str(), 0755);
        mkdir(lib.c_str(), 0755);
        mkdir(lockdir.c_str(), 0755);
        std::string g = "pr port " + line.slave_path + "\n";
        g += "pr lock " + (c.lock ? lockdir : std::string()) + "\n";
        for (auto &l : c.conf)
            g += l + "\n";
        tst::write_file(lib + "/velorc.dfl", g);
        if (!c.user_conf.empty())
            tst::write_file(home + "/.velorc.dfl", c.user_conf);
        if (!c.macros.empty())
            tst::write_file(home + "/.macros", c.macros);
        err_path = dir.file("stderr");

        uid_t uid = getuid();
        gid_t gid = getgid();
        if (tst::is_root() && !c.as_root) {
            tst::User u = tst::test_user();
            uid = u.uid;
            gid = u.gid;
            if (c.device_group != static_cast<gid_t>(-1)) {
                if (chown(home.c_str(), uid, gid) != 0 ||
                    chown(lockdir.c_str(), 0, c.device_group) != 0 || chmod(lockdir.c_str(), 0775) != 0 ||
                    chown(line.slave_path.c_str(), 0, c.device_group) != 0 ||
                    chmod(line.slave_path.c_str(), 0660) != 0)
                    ADD_FAILURE() << "cannot give device and lock directory to the group";
            } else {
                for (auto &p : {home, lockdir, line.slave_path})
                    if (chown(p.c_str(), uid, gid) != 0)
                        ADD_FAILURE() << "chown " << p;
            }
            if (!c.user_conf.empty())
                (void)!chown((home + "/.velorc.dfl").c_str(), uid, gid);
            if (!c.macros.empty())
                (void)!chown((home + "/.macros").c_str(), uid, gid);
        }
        run_uid = uid;

        if (c.before_start)
            c.before_start(*this);

        // A small job-control shell holds the session and the controlling
        // terminal; velotra runs as its foreground job, as under a real
        // shell (a stop request is honoured only then).
        std::vector<std::string> envs = {"PATH=/usr/bin:/bin", "HOME=" + home,
                                         "TERM=" + c.term, "VELOTRA_LIBDIR=" + lib};
        for (auto &e : c.env)
            envs.push_back(e);
        int pp[2];
        if (pipe(pp) != 0)
            ADD_FAILURE() << "pipe";
        int pipe_w = -1;
        if (c.stdout_pipe) {
            int op[2];
            if (pipe(op) != 0)
                ADD_FAILURE() << "pipe";
            out_pipe = op[0];
            pipe_w = op[1];
        }
        holder = fork();
        if (holder == 0) {
            close(pp[0]);
            setsid();
            int fd = open(tty.slave_path.c_str(), O_RDWR);
            ioctl(fd, TIOCSCTTY, 0);
            signal(SIGHUP, SIG_IGN);
            signal(SIGTTOU, SIG_IGN);
            // Hold nothing else open: the far ends must be able to go away.
            for (int i = 3; i < 1024; i++)
                if (i != fd && i != pp[1] && i != pipe_w)
                    close(i);
            pid_t job = fork();
            if (job == 0) {
                setpgid(0, 0);
                tcsetpgrp(fd, getpid());
                dup2(fd, 0);
                dup2(c.stdout_pipe ? pipe_w : fd, 1);
                if (c.tty_nonblock)
                    fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
                int efd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2(efd, 2);
                if (uid != getuid()) {
                    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
                        _exit(126);
                }
                for (int i = 3; i < 1024; i++)
                    close(i);
                for (int sig = 1; sig < 32; sig++)
                    signal(sig, SIG_DFL);
                sigset_t none;
                sigemptyset(&none);
                sigprocmask(SIG_SETMASK, &none, nullptr);
                std::vector<char *> argv, envp;
                argv.push_back(const_cast<char *>("velotra"));
                std::vector<std::string> args = c.args;
                for (auto &a : args)
                    if (size_t at = a.find("{line}"); at != std::string::npos)
                        a.replace(at, 6, line.slave_path);
                for (auto &a : args)
                    argv.push_back(const_cast<char *>(a.c_str()));
                argv.push_back(nullptr);
                for (auto &e : envs)
                    envp.push_back(const_cast<char *>(e.c_str()));
                envp.push_back(nullptr);
                execve(c.program.c_str(), argv.data(), envp.data());
                _exit(127);
            }
            setpgid(job, job);
            tcsetpgrp(fd, job);
            ssize_t w = write(pp[1], &job, sizeof job);
            (void)w;
            close(pp[1]);
            int st = 0;
            while (waitpid(job, &st, 0) < 0 && errno == EINTR) {
            }
            _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
        }
        close(pp[1]);
        if (pipe_w >= 0)
            close(pipe_w);
        if (read(pp[0], &pid, sizeof pid) != sizeof pid)
            ADD_FAILURE() << "no job started";
        close(pp[0]);
    }

    ~Velotra()
    {
        if (out_pipe >= 0)
            close(out_pipe);
        if (pid > 0)
            kill(pid, SIGKILL);
        if (holder > 0) {
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
        }
    }

    // The process state letter of velotra ('S' sleeping, 'T' stopped, ...).
    char state() const
    {
        std::string st = tst::read_file("/proc/" + std::to_string(pid) + "/stat");
        size_t p = st.rfind(')');
        return p == std::string::npos || p + 2 >= st.size() ? '?' : st[p + 2];
    }
    // Processor time used so far, in clock ticks.
    long cpu_ticks() const
    {
        std::string st = tst::read_file("/proc/" + std::to_string(pid) + "/stat");
        size_t p = st.rfind(')');
        if (p == std::string::npos)
            return -1;
        std::istringstream in(st.substr(p + 2));
        std::string f;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && in >> f; i++) {
            if (i == 14)
                utime = std::stol(f);
            if (i == 15)
                stime = std::stol(f);
        }
        return utime + stime;
    }

    // Reads both ptys until pred holds or the deadline passes.
    template <class Pred> bool pump(Pred pred, std::chrono::milliseconds deadline = 8000ms)
    {
        auto end = Clock::now() + deadline;
        for (;;) {
            if (pred())
                return true;
            if (!unseen.empty()) {
                size_t n = feed_step ? std::min(feed_step, unseen.size()) : unseen.size();
                screen->feed(unseen.substr(0, n));
                unseen.erase(0, n);
                continue;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0)
                return pred();
            pollfd p[3] = {{hold_tty ? -1 : tty.master, POLLIN, 0},
                           {read_line ? line.master : -1, POLLIN, 0},
                           {out_pipe, POLLIN, 0}};
            int n = poll(p, 3, static_cast<int>(std::min<long>(left.count(), 50)));
            if (n <= 0)
                continue;
            char buf[4096];
            for (int i : {0, 2}) {
                if (!(p[i].revents & POLLIN))
                    continue;
                ssize_t k = read(p[i].fd, buf, sizeof buf);
                if (k > 0) {
                    shown.append(buf, k);
                    if (feed_step)
                        unseen.append(buf, k);
                    else
                        screen->feed(std::string(buf, k));
                }
            }
            if (p[1].revents & POLLIN) {
                ssize_t k = read(line.master, buf, sizeof buf);
                if (k > 0)
                    modem.append(buf, k);
            }
        }
    }

    bool wait_screen(const std::string &text, std::chrono::milliseconds d = 8000ms)
    {
        return pump([&] { return screen->text().find(text) != std::string::npos; }, d);
    }
    bool wait_modem(const std::string &bytes, std::chrono::milliseconds d = 8000ms)
    {
        return pump([&] { return modem.find(bytes) != std::string::npos; }, d);
    }
    // Waits for the status line, i.e. start-up finished and terminal mode runs.
    // Terminal mode has the keyboard: the user's terminal is in its
    // transparent mode (XON/XOFF off). Keys typed while the modes are being
    // switched may be held back by the line discipline, so tests type only
    // once this holds.
    bool wait_terminal_mode(std::chrono::milliseconds d = 5000ms)
    {
        return pump([&] { return (tty_now().c_iflag & IXON) == 0; }, d);
    }
    // With the init string through, so tests see only what follows. What
    // velotra drew just before it switched the terminal's modes (closing the
    // "Initializing Modem" box) may still be on its way: take it in too.
    bool ready()
    {
        if (!wait_screen("Offline"))
            return false;
        if (!init_sent.empty() && !wait_modem(init_sent))
            return false;
        if (!wait_terminal_mode())
            return false;
        quiet(100ms);
        return true;
    }

    void type(const std::string &keys) { tty.send(keys); }
    void host(const std::string &bytes) { line.send(bytes); }
    // Sends to the line a piece at a time (of at most `piece` bytes: small
    // ones reach velotra a few at a time, large ones fill the line) and
    // reads the user's terminal in between, so a long send never waits on
    // velotra while velotra waits on its terminal (a message up during the
    // send is seen). Returns whether pred held at some point, the send
    // included.
    template <class Pred>
    bool host_while(const std::string &bytes, Pred pred, std::chrono::milliseconds deadline = 8000ms,
                    size_t piece = 256)
    {
        auto end = Clock::now() + deadline;
        int fl = fcntl(line.master, F_GETFL);
        fcntl(line.master, F_SETFL, fl | O_NONBLOCK);
        bool seen = false;
        size_t off = 0;
        while (off < bytes.size() && Clock::now() < end) {
            ssize_t n = write(line.master, bytes.data() + off, std::min<size_t>(piece, bytes.size() - off));
            if (n > 0)
                off += static_cast<size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                break;
            if (pump(pred, n > 0 ? 1ms : 10ms))
                seen = true;
        }
        fcntl(line.master, F_SETFL, fl);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        return pump(pred, std::max(left, 0ms)) || seen;
    }
    void quiet(std::chrono::milliseconds d = 300ms)
    {
        pump([] { return false; }, d);
    }

    // Reaps velotra within the deadline, reading its output meanwhile.
    bool wait_exit(std::chrono::milliseconds d = 10000ms)
    {
        bool done = pump([&] {
            int st;
            pid_t r = waitpid(holder, &st, WNOHANG);
            if (r == holder) {
                int code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                status = code >= 128 ? -1 : code;
                holder = pid = -1;
                return true;
            }
            return false;
        }, d);
        if (done)
            pump([] { return false; }, 100ms);
        return done;
    }

    std::string err() const { return tst::read_file(err_path); }
    std::string lockfile() const
    {
        return lockdir + "/LCK.." + line.slave_path.substr(line.slave_path.rfind('/') + 1);
    }
    // The line's settings as velotra programmed them (the master reports the slave's).
    termios line_attrs() const
    {
        termios t{};
        tcgetattr(line.slave, &t);
        return t;
    }
    speed_t line_speed() const
    {
        termios t = line_attrs();
        return cfgetospeed(&t);
    }
    termios tty_now() const
    {
        termios t{};
        tcgetattr(tty.slave, &t);
        return t;
    }
};

// The user's terminal hangs up (its far end closes): velotra leaves in order,
// with status 1, the modem reset and the lock removed.
inline void expect_orderly_exit_on_hangup(Velotra &v)
{
    v.modem.clear();
    close(v.tty.master);
    v.tty.master = -1;
    close(v.tty.slave);
    v.tty.slave = -1;
    ASSERT_TRUE(v.wait_exit(10000ms)) << v.state();
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.modem, "ATZ\r");
    EXPECT_FALSE(tst::file_exists(v.lockfile()));
}

inline bool same_modes(const termios &a, const termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetospeed(&a) == cfgetospeed(&b) && cfgetispeed(&a) == cfgetispeed(&b);
}

// One line of a configuration file as velotra writes it: access word, key
// padded to 16 columns, value.
inline std::string conf_line(const std::string &acc, const std::string &key, const std::string &val)
{
    char b[400];
    snprintf(b, sizeof b, "%s %-16.16s %s\n", acc.c_str(), key.c_str(), val.c_str());
    return b;
}

// velotra installed for the ordinary test user (root only): a copy
// set-group-id to the devices' group, or set-user-id root. Such a copy reads
// its global file from the compiled library directory, so apply() writes
// configuration `name` there just before the start: the run's line and
// lock directory, the lines of Config::conf, then `more`.
struct Installed {
    tst::User user = tst::test_user();
    gid_t group = tst::program_group();
    tst::TempDir bin{"velotra-bin"};
    std::string prog;
    tst::LibDir lib;
    std::string name = lib.unique_name();
    std::string global;  // the global file as last written

    explicit Installed(bool setuid_root = false)
        : prog(tst::privileged_copy(VELOTRA_BIN, bin.path, "velotra", 0, group, setuid_root))
    {
    }

    // Makes c run the installed copy (after whatever c.before_start does).
    void apply(Config &c, const std::string &more = "")
    {
        c.program = prog;
        c.device_group = group;
        c.also_before_start([this, conf = c.conf, more](Velotra &v) {
            global = "pr port " + v.line.slave_path + "\npr lock " + v.lockdir + "\n";
            for (auto &l : conf)
                global += l + "\n";
            global += more;
            lib.write("velorc." + name, global);
        });
    }
};

} // namespace e2e
