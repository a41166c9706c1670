// Opening and locking the serial port: the lock file, the callout command,
// the open with its time-out, the device's owner, and giving all of it back.
#include "serial/port.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/params.h"
#include "base/options.h"
#include "base/report.h"
#include "base/util.h"
#include "serial/netline.h"
#include "serial/portwrite.h"
#include "base/privs.h"
#include "serial/sysdep1.h"
#include "window/screen.h"
#include "window/window.h"

short portfd = -1;
char lockfile[256] = "";
uid_t portuid;
gid_t portgid;
unsigned open_timeout = 2;
int (*port_open_fn)(const char *path, int flags) = [](const char *path, int flags) {
    return ::open(path, flags);
};
int (*port_run_callout)(char *cmd);
namespace {

sigjmp_buf albuf;
bool owner_changed;   // the device was handed to the user and must go back
mode_t portmode;      // the device's permission bits when it was opened
dev_t lock_dev;       // the lock file this program created
ino_t lock_ino;

// What an existing lock file says about its owner. `unreadable`: it is
// there, but we cannot read it to judge it.
enum class LockState { none, stale, busy, unreadable };

// Process id in a lock file: 4 bytes are a binary id, anything else is text
// starting (after white space) with the id in decimal. 0 when there is none.
long lock_pid(const char *buf, ssize_t n)
{
    if (n == 4) {
        int pid;
        std::memcpy(&pid, buf, sizeof pid);
        return pid;
    }
    char *end;
    errno = 0;
    long pid = std::strtol(buf, &end, 10);
    if (end == buf || errno == ERANGE || pid > INT_MAX)
        return 0;
    return pid;
}

// Opens the lock file for reading without following a link and without
// blocking (a FIFO must not hang us); -1 when it cannot be opened or is not
// a regular file. The lock directory may be writable by everybody: a link
// planted there must not make the program, with its ids, open (and read)
// something else, such as another user's serial line.
int open_lock_file(bool *other, struct stat *sbp = nullptr)
{
    *other = false;
    int fd = ::open(lockfile, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    struct stat &sb = sbp ? *sbp : st;
    if (fstat(fd, &sb) < 0 || !S_ISREG(sb.st_mode)) {
        ::close(fd);
        *other = true;
        return -1;
    }
    return fd;
}

LockState check_lock()
{
    bool other;
    int fd = open_lock_file(&other);
    if (other || (fd < 0 && errno != ENOENT))
        return LockState::unreadable;
    if (fd < 0)
        return LockState::none;
    char buf[128];
    ssize_t n = ::read(fd, buf, 127);
    ::close(fd);
    if (n < 0)
        return LockState::unreadable;
    buf[n] = '\0';
    long pid = n > 0 ? lock_pid(buf, n) : 0;
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) < 0 && errno == ESRCH)
        return LockState::stale;
    return LockState::busy;
}

// Creates our lock file. Exclusive creation makes this the one step that
// decides between two programs starting at the same moment. 0 when created,
// else the error code.
int create_lock()
{
    mode_t old = umask(022);
    int fd = ::open(lockfile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    int err = errno;
    umask(old);
    if (fd < 0)
        return err;
    struct stat sb;
    if (fstat(fd, &sb) == 0) {
        lock_dev = sb.st_dev;
        lock_ino = sb.st_ino;
    }
    // The invoking user owns the lock; the group may be refused when the
    // user's own group is not among the process's groups.
    if (fchown(fd, real_uid, real_gid) < 0)
        (void)!fchown(fd, real_uid, static_cast<gid_t>(-1));
    char line[64];
    int len = std::snprintf(line, sizeof line, "%05d velotra %.20s\n", (int)getpid(), username);
    (void)!::write(fd, line, static_cast<size_t>(len));
    ::close(fd);
    return 0;
}

// Set when another program holds a flock(2) on the device.
bool port_flocked;

// Opens the port under the time-out. Returns the descriptor, or -1 with
// errno set. A device that is not a terminal is refused: the port is opened
// with the program's own ids and must be what it claims to be.
int open_port()
{
    port_flocked = false;
    constexpr int flags = O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // The user's ids decide at the open itself, so the path cannot be
    // changed under us after it was checked.
    // A device named on the command line that the configuration does not
    // name is opened with the user's ids rather than the program's.
    int fd = start_opts.port_as_user ? with_user_ids([] { return port_open_fn(P_PORT, flags); })
                          : port_open_fn(P_PORT, flags);
    if (fd < 0)
        return -1;
    portfd = static_cast<short>(fd);
    m_forget_lines();
    if (!isatty(fd)) {
        portfd = -1;
        ::close(fd);
        errno = ENOTTY;
        return -1;
    }
    // Other serial programs lock the device itself with flock(2): one that
    // holds it has the port, and its line is not ours to touch. Ours is held
    // as long as the descriptor is open.
    if (flock(fd, LOCK_EX | LOCK_NB) < 0 && errno == EWOULDBLOCK) {
        portfd = -1;
        ::close(fd);
        port_flocked = true;
        return -1;
    }
    // Non-blocking from now on: the line is only read when it has something,
    // and a write never waits on the line's own terms (see m_write).
    m_nonblock(fd, true);
    m_savestate(fd);
    port_init(false);
    return fd;
}

// Two of us judging the same stale lock at once would both remove it and
// both go on, the second removing the first one's fresh lock. Looking at,
// clearing and taking the lock is therefore done under an advisory lock on
// the lock directory. Only our own kind honours it, and it is not waited
// for without end: on a directory that cannot be locked we go on without.
struct LockDirGuard {
    int fd = -1;
    LockDirGuard()
    {
        fd = ::open(P_LOCK, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        for (int tries = 0; tries < 500; tries++) {
            if (flock(fd, LOCK_EX | LOCK_NB) == 0)
                return;
            if (errno != EWOULDBLOCK && errno != EINTR)
                break;
            usleep(10000);
        }
        ::close(fd);
        fd = -1;
    }
    ~LockDirGuard()
    {
        if (fd >= 0)
            ::close(fd);   // releases the lock
    }
    LockDirGuard(const LockDirGuard &) = delete;
    LockDirGuard &operator=(const LockDirGuard &) = delete;
};

int fail(const char *text, bool unlock)
{
    report_stderr("%s", text);
    if (unlock)
        lockfile_remove();
    drop_privs();
    return -1;
}

} // namespace

void get_alrm(int)
{
    siglongjmp(albuf, 1);
}

// Opens the port under the time-out; the alarm's former handling is put
// back. Returns 0 when portfd is open, else the error code.
static int open_timed()
{
    portfd = -1;
    volatile int err = 0;
    struct sigaction sa {}, old {};
    sa.sa_handler = get_alrm;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, &old);
    if (sigsetjmp(albuf, 1) == 0) {
        alarm(open_timeout);
        if (open_port() < 0)
            err = errno;
    } else {
        // An open given up after the time-out reports the system's text for
        // a timed-out operation.
        err = ETIMEDOUT;
        set_privs();   // the open may have been cut short with the user's ids
    }
    alarm(0);
    sigaction(SIGALRM, &old, nullptr);
    return err;
}

// Hands the open device to the user for the run and sets the line to ignore
// the modem status lines.
static void take_device()
{
    // The owner is noted and changed through the descriptor: the path may
    // name something else by now. Only a program running as root can give
    // the device back afterwards, so only then is it handed over.
    owner_changed = false;
    struct stat sb;
    if (fstat(portfd, &sb) == 0) {
        portuid = sb.st_uid;
        portgid = sb.st_gid;
        portmode = sb.st_mode & 07777;
        if (real_uid != 0 && geteuid() == 0 && fchown(portfd, real_uid, real_gid) == 0)
            owner_changed = true;
    }

    m_nohang(portfd);
    // A direct session never drops DTR, not even when the port is closed.
    m_hupcl(portfd, !direct_line());
}

// A line on another machine: no lock file, no callout, no device to hand
// over; the connection is made with the user's ids alone.
static int open_net()
{
    drop_privs();
    if (P_NETLINES[0] != 'Y')
        return fail("velotra: network lines are switched off on this system\n", false);
    const char *why = "";
    int fd = net_open(P_PORT, &why);
    if (fd < 0) {
        char msg[400];
        std::snprintf(msg, sizeof msg, "velotra: cannot connect to %s: %s\n",
                      net_where()[0] ? net_where() : P_PORT, why);
        return fail(msg, false);
    }
    portfd = static_cast<short>(fd);
    m_forget_lines();
    port_init(false);
    return 0;
}

int open_term(int doinit)
{
    NetAddr na;
    const char *bad;
    if (net_parse(P_PORT, na, &bad) != 0)
        return open_net();
    set_privs();

    // Lock only when the lock directory exists.
    lockfile[0] = '\0';
    struct stat sb;
    if (P_LOCK[0] && stat(P_LOCK, &sb) == 0 &&
        !fmt_fits(lockfile, sizeof lockfile, "%s/LCK..%s", P_LOCK, mbasename(P_PORT))) {
        lockfile[0] = '\0';
        return fail("velotra: lock file name too long\n", false);
    }

    if (lockfile[0]) {
        LockDirGuard guard;
        LockState ls = check_lock();
        if (ls == LockState::stale) {
            std::fputs("Some loser didn't leave correctly... fixing\n", stderr);
            sleep(1);
            // In a sticky lock directory another user's lock cannot be
            // removed by us: say so, rather than call the port busy.
            if (unlink(lockfile) < 0 && errno != ENOENT) {
                char msg[sizeof lockfile + 160];
                std::snprintf(msg, sizeof msg, "velotra: cannot remove stale lock file %s: %s\n",
                              lockfile, std::strerror(errno));
                lockfile[0] = '\0';
                return fail(msg, false);
            }
        }
        // The lock is taken before the callout command runs and before the
        // port is touched, so a program that loses the race for the port
        // leaves the winner's line alone. A lock file made since we looked
        // is somebody else's: the port is busy. One we cannot read is
        // judged by the exclusive creation alone, which then fails.
        int err = ls == LockState::busy ? EEXIST : create_lock();
        if (err) {
            bool busy = err == EEXIST && ls != LockState::unreadable;
            lockfile[0] = '\0';
            return fail(busy ? "Quorx is busy now, try back later!\n"
                             : "Cannot create lockfile. Sorry.\n",
                        false);
        }
    }

    if (doinit == 1 && P_CALLOUT[0]) {
        char cmd[PARM_LEN];
        strlcopy(cmd, P_CALLOUT);
        // Only a command that could not be run at all counts: sites have
        // callout commands that end non-zero for harmless reasons.
        if (!port_run_callout || port_run_callout(cmd) < 0)
            return fail("Could not setup for dial out.\n", true);
    }

    int err = open_timed();
    signal(SIGALRM, SIG_IGN);

    if (port_flocked)
        return fail("Quorx is busy now, try back later!\n", true);
    if (portfd < 0) {
        char msg[PARM_LEN + 160];
        std::snprintf(msg, sizeof msg, "velotra: cannot open %s: %s\n", P_PORT, std::strerror(err));
        return fail(msg, true);
    }

    take_device();
    if (doinit == 1)
        m_flush(portfd);
    m_speedreport();

    drop_privs();
    return 0;
}

// True when the lock file is still the one this program created and names
// this process (or holds nothing, when writing it failed). The file belongs
// to the user, who could have rewritten it (with a dead process id another
// program then "fixes" by making its own): only our own lock is ours to
// remove. Safe to call from a signal handler.
static bool lock_is_ours()
{
    bool other;
    struct stat sb;
    int fd = open_lock_file(&other, &sb);
    if (fd < 0)
        return false;
    char buf[32];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (sb.st_dev != lock_dev || sb.st_ino != lock_ino || n < 0)
        return false;
    if (n == 0)
        return true;
    ssize_t i = 0;
    while (i < n && (buf[i] == ' ' || buf[i] == '\t'))
        i++;
    long pid = 0;
    bool digits = false;
    for (; i < n && buf[i] >= '0' && buf[i] <= '9' && pid < INT_MAX / 10; i++, digits = true)
        pid = pid * 10 + (buf[i] - '0');
    return digits && pid == (long)getpid();
}

void lockfile_remove()
{
    if (lockfile[0] && lock_is_ours())
        unlink(lockfile);
    lockfile[0] = '\0';
}

void port_giveback()
{
    // The user had the device for the run and may have changed its
    // permissions: they go back as well, or anybody could open it after us
    // without taking the lock.
    if (owner_changed && portfd >= 0) {
        (void)!fchown(portfd, portuid, portgid);
        (void)!fchmod(portfd, portmode);
    }
    owner_changed = false;
}

void port_close()
{
    m_forget_lines();
    m_nonblock(-1, false);
    if (net_line_open()) {
        net_end();
        portfd = -1;
        return;
    }
    port_giveback();
    if (portfd >= 0) {
        m_drop_stuck_output(portfd);
        ::close(portfd);
    }
    portfd = -1;
}

void port_release()
{
    m_forget_lines();
    if (net_line_open()) {
        net_close();
        portfd = -1;
        return;
    }
    set_privs();
    port_close();
    drop_privs();
}

int port_reopen()
{
    if (net_line_open()) {
        drop_privs();
        int fd = net_reopen();
        if (fd < 0)
            return -1;
        portfd = static_cast<short>(fd);
        m_forget_lines();
        port_init(false);
        return 0;
    }
    set_privs();
    port_flocked = false;
    open_timed();
    if (portfd >= 0)
        take_device();
    drop_privs();
    if (portfd < 0)
        return -1;
    m_speedreport();
    return 0;
}
