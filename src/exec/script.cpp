// Login scripts. The interpreter owns the serial line while it runs: its
// standard input and output are the port, and what it writes to standard
// error reaches the user through the emulator. The program only relays that
// text and waits; the interrupt key ends the script.
#include "exec/script.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <initializer_list>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/params.h"
#include "base/session.h"
#include "base/util.h"
#include "emul/vt.h"
#include "exec/runner.h"
#include "keys/sysdep2.h"
#include "serial/inputwait.h"
#include "serial/netline.h"
#include "serial/port.h"
#include "base/privs.h"
#include "serial/sysdep1.h"
#include "window/dialogs.h"
#include "window/screen.h"
#include "window/window.h"

char script_file[32];
char script_user[32];
char script_pass[32];
pid_t script_pid;

namespace {

// change_dir's memory of where the program was before the first script.
bool dir_saved;
char saved_dir[256];

// Set by kill_script; the relay gives a killed script's pipe a short grace
// time only, because a process that left the script's process group could
// otherwise hold its standard error open for ever.
volatile sig_atomic_t script_killed;
constexpr int KILL_GRACE_MS = 2000;

// The process group of the last script while some of it may still run (the
// script itself, or something it left behind): it has the serial line open,
// so it must be gone before the program lets go of the port.
volatile pid_t script_group;

long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Writes one line to standard error from the child (which shows it in the
// terminal window). Plain writes only: we are between fork and exec.
void child_say(std::initializer_list<const char *> parts)
{
    auto put = [](const char *s) {
        size_t n = std::strlen(s);
        while (n > 0) {
            ssize_t k = write(2, s, n);
            if (k <= 0)
                return;
            s += k;
            n -= static_cast<size_t>(k);
        }
    };
    for (const char *p : parts)
        put(p);
    put("\r\n");
}

[[noreturn]] void child_fail(const char *what)
{
    child_say({what, ": ", std::strerror(errno)});
    _exit(1);
}

// Every descriptor above standard error is closed: the script gets the line
// and the pipe, nothing the program opened with its own rights.
void close_others()
{
    if (close_range(3, ~0U, 0) == 0)
        return;
    long max = sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536)
        max = 65536;
    for (int fd = 3; fd < max; fd++)
        close(fd);
}

// Makes dir and the directories above it that are missing (with the ids in
// force: the user's).
bool make_dirs(const char *dir)
{
    char path[256];
    if (!fmt_fits(path, sizeof path, "%s", dir))
        return false;
    for (char *p = path + 1; *p; p++) {
        if (*p != '/')
            continue;
        *p = 0;
        if (mkdir(path, 0755) < 0 && errno != EEXIST)
            return false;
        *p = '/';
    }
    return mkdir(path, 0755) == 0 || errno == EEXIST;
}

[[noreturn]] void run_child(const LineProgram &prog, int rd, int wr, int linefd)
{
    // The program and anything it starts form one process group, so the
    // interrupt key ends all of them, and keyboard signals meant for the
    // program do not reach them directly.
    setpgid(0, 0);

    int err = prog.err_fd >= 0 ? prog.err_fd : wr;
    if (prog.line_io) {
        if (dup2(linefd, 0) < 0 || dup2(linefd, 1) < 0)
            _exit(1);
    } else {
        // A program that opens the line itself (by its name, %l) gets no
        // input, and its output is shown like its messages.
        int null = open("/dev/null", O_RDONLY);
        if (null < 0 || dup2(null, 0) < 0 || dup2(err, 1) < 0)
            _exit(1);
    }
    if (dup2(err, 2) < 0)
        _exit(1);
    if (rd > 2)
        close(rd);
    if (wr > 2)
        close(wr);
    close_others();

    for (int sig = 1; sig < 32; sig++)
        signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    // The user's ids alone: real, effective and saved, so nothing the script
    // runs can switch back to the program's group or user.
    set_privs();
    if (setresgid(real_gid, real_gid, real_gid) < 0)
        child_fail("setgid");
    if (setresuid(real_uid, real_uid, real_uid) < 0)
        child_fail("setuid");

    if (prog.set_env && prog.set_env() < 0) {
        child_say({"velotra: out of memory"});
        _exit(1);
    }
    if (prog.dir && prog.dir[0] && (!make_dirs(prog.dir) || chdir(prog.dir) < 0))
        child_fail(prog.dir);
    char cmd[PARM_LEN + 256];
    strlcopy(cmd, prog.cmd);
    char *line = expand_cmd(cmd);
    char shown[128];
    strlcopy(shown, line);
    errno = 0;
    exec_command(line);
    // exec_command also refuses a line with no words at all; there is no
    // system error then.
    int e = errno;
    child_say({"velotra: cannot run ", shown, e ? ": " : "", e ? std::strerror(e) : ""});
    _exit(1);
}

// Ctrl-C or the command key typed while a program watched that way runs.
bool abort_typed()
{
    char c;
    ssize_t n = read(0, &c, 1);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
        return true;
    return n == 1 && (c == 3 || static_cast<unsigned char>(c) == escape ||
                      (escape == 128 && (c & 0x80)) || (escape == 27 && c == 27));
}

// Shows the program's standard error until every writer has closed it, or
// (without a pipe, rd -1) waits for the program itself, whose wait status
// then goes to *status.
void relay(int rd, const LineProgram &prog, int *status)
{
    char buf[80];
    long killed_at = 0;
    for (;;) {
        if (rd < 0) {
            pid_t w = waitpid(script_pid, status, WNOHANG);
            if (w == script_pid || (w < 0 && errno == ECHILD))
                return;
        }
        int wait = 1000;
        if (script_killed) {
            if (killed_at == 0)
                killed_at = now_ms();
            long left = KILL_GRACE_MS - (now_ms() - killed_at);
            if (left <= 0)
                break;
            wait = static_cast<int>(left < wait ? left : wait);
        }
        if (rd < 0 && wait > 100)
            wait = 100;
        pollfd p[2] = {{rd, POLLIN, 0}, {prog.watch_keys && !script_killed ? 0 : -1, POLLIN, 0}};
        int n = poll(p, 2, wait);
        if (n < 0 && errno != EINTR)
            break;
        if (n > 0 && p[1].revents) {
            if (abort_typed()) {
                // Ends the whole group, as the interrupt key does a script.
                script_killed = 1;
                kill(-script_pid, SIGKILL);
            }
            if (!p[0].revents)
                continue;
        }
        if (n <= 0 || rd < 0) {
            core_hooks.timer_update();
            wflush();
            continue;
        }
        ssize_t k = read(rd, buf, sizeof buf);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            break;
        prog.show(buf, static_cast<size_t>(k));
        core_hooks.timer_update();
        wflush();
    }
}

int set_script_env()
{
    return mysetenv("LOGIN", script_user) < 0 || mysetenv("PASS", script_pass) < 0 ? -1 : 0;
}

void show_through_emulator(const char *buf, size_t n)
{
    for (size_t i = 0; i < n; i++)
        vt_out(static_cast<unsigned char>(buf[i]));
}

} // namespace

void end_script_group(bool at_once)
{
    pid_t g = script_group;
    if (g <= 0)
        return;
    // Asked to end, first: an interpreter may want to say goodbye. Members
    // that were stopped must run to act on it.
    if (!at_once && kill(-g, SIGTERM) == 0)
        kill(-g, SIGCONT);
    constexpr int STEP_MS = 20, GRACE_STEPS = 25, STEPS = 75;
    for (int i = 0; i < STEPS; i++) {
        if (at_once ? i == 0 : i == GRACE_STEPS)
            kill(-g, SIGKILL);
        // Our own child stays a member until collected.
        while (waitpid(-g, nullptr, WNOHANG) > 0) {
        }
        if (kill(-g, 0) < 0 && errno == ESRCH)
            break;
        timespec ts{0, STEP_MS * 1000000L};
        nanosleep(&ts, nullptr);
    }
    script_group = 0;
}

void kill_script(int)
{
    signal(SIGINT, kill_script);
    if (script_pid > 0) {
        script_killed = 1;
        if (kill(-script_pid, SIGKILL) < 0)
            kill(script_pid, SIGKILL);
    }
}

int change_dir(const char *dir)
{
    if (!dir_saved) {
        if (dir[0] == 0)
            return 0;
        // A working directory too long to remember (or gone) cannot be
        // returned to; the script still runs where it should.
        if (getcwd(saved_dir, sizeof saved_dir) != nullptr)
            dir_saved = true;
    }
    if (dir[0] == 0) {
        if (dir_saved && chdir(saved_dir) < 0) {
            werror("Cannot chdir to %.30s", saved_dir);
            return -1;
        }
        return 0;
    }
    char path[256];
    bool fits = dir[0] == '/' ? fmt_fits(path, sizeof path, "%s", dir)
                              : fmt_fits(path, sizeof path, "%s/%s", home_dir, dir);
    if (!fits || chdir(path) < 0) {
        werror("Cannot chdir to %.30s", path);
        return -1;
    }
    return 0;
}

int do_script(const char *name, const char *user, const char *pass)
{
    strlcopy(script_file, name);
    strlcopy(script_user, user);
    strlcopy(script_pass, pass);

    if (tempst)
        core_hooks.status_close(1);
    core_hooks.scriptname(script_file);

    if (change_dir(P_SCRIPTDIR) < 0) {
        core_hooks.scriptname("");
        return -1;
    }

    char cmd[PARM_LEN + sizeof script_file + 1];
    std::snprintf(cmd, sizeof cmd, "%s %s", P_SCRIPTPROG, script_file);

    LineProgram prog;
    prog.cmd = cmd;
    prog.what = "the script";
    prog.show = show_through_emulator;
    prog.set_env = set_script_env;
    setcbreak(1);
    enab_sig(1, 0);
    signal(SIGINT, kill_script);
    run_line_program(prog);
    enab_sig(0, 0);
    signal(SIGINT, SIG_IGN);
    setcbreak(2);

    core_hooks.scriptname("");
    change_dir("");
    return 0;
}

bool line_program_killed() { return script_killed != 0; }

int run_line_program(const LineProgram &prog)
{
    int pfd[2] = {-1, -1};
    if (prog.err_fd < 0 && pipe2(pfd, O_CLOEXEC) < 0) {
        werror("Cannot create a pipe for %.40s", prog.what);
        return -1;
    }
    script_killed = 0;
    // Line input already read but not yet shown (the dialer read a banner
    // with the connect line) cannot be handed to the program, which reads
    // the line itself: the user sees it, before anything the program says.
    char early[PORT_UNREAD_MAX];
    std::size_t early_n = port_unread_take(portfd, early, sizeof early);
    if (early_n > 0)
        core_hooks.show_line(early, static_cast<int>(early_n));
    // The program reads what comes next, a CR's LF included.
    port_unread_drop(portfd);
    wflush();
    // The program reads and writes the line's payload only: a network
    // line's telnet talk stays with us.
    int line = line_lend(portfd);
    script_pid = fork();
    if (script_pid < 0) {
        line_lend_end();
        werror("Out of memory: could not fork()");
        if (pfd[0] >= 0) {
            close(pfd[0]);
            close(pfd[1]);
        }
        return -1;
    }
    if (script_pid == 0)
        run_child(prog, pfd[0], pfd[1], line);
    line_lend_run();
    setpgid(script_pid, script_pid);
    script_group = script_pid;
    if (pfd[1] >= 0)
        close(pfd[1]);

    int status = -1;
    relay(pfd[0], prog, &status);

    // Wait for this very child: a background command ending meanwhile must
    // not be taken for it.
    if (pfd[0] >= 0 || status == -1) {
        pid_t w;
        while ((w = m_wait(&status)) != script_pid && w >= 0) {
        }
    }
    if (kill(-script_pid, 0) < 0 && errno == ESRCH)
        script_group = 0;
    line_lend_end();
    if (pfd[0] >= 0)
        close(pfd[0]);
    return status;
}
