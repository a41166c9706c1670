// Opening and locking the serial port: the lock file, the callout command,
// the open with its time-out, the device's owner, and giving all of it back.
#include "serial/port.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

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
char port_path[PATH_MAX];

namespace {

sigjmp_buf albuf;
bool owner_changed;   // the device was handed to the user and must go back
mode_t portmode;      // the device's permission bits when it was opened
dev_t lock_dev;       // the lock file this program created
ino_t lock_ino;

// What an existing lock file says about its owner. `unreadable`: it is
// there, but we cannot read it to judge it.
enum class LockState { none, stale, busy, unreadable };

// Four bytes of digits and white space ("519\n") are text, not an id in
// binary: a binary id is below 2^22, so its last byte is 0.
bool looks_like_text(const char *buf, ssize_t n)
{
    for (ssize_t i = 0; i < n; i++)
        if (!std::isdigit(static_cast<unsigned char>(buf[i])) && !std::isspace(static_cast<unsigned char>(buf[i])))
            return false;
    return true;
}

// Process id in a lock file: 4 bytes are a binary id, anything else is text
// starting (after white space) with the id in decimal. 0 when there is none.
long lock_pid(const char *buf, ssize_t n)
{
    if (n == 4 && !looks_like_text(buf, n)) {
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

// The lock file as we last read it: which file it was and what it said,
// so that a stale one is removed only while it is still that very file.
struct LockSeen {
    dev_t dev = 0;
    ino_t ino = 0;
    char text[128] = "";
    ssize_t len = 0;
    long pid = 0;
};

LockState read_lock(LockSeen &seen)
{
    seen = LockSeen{};
    bool other;
    struct stat sb;
    ssize_t n;
    // A lock file is made first and written next: one found empty is most
    // likely being written this moment by the program that just made it,
    // so it is read again for a little while before it is judged as it is.
    for (int tries = 0;; tries++) {
        int fd = open_lock_file(&other, &sb);
        if (other || (fd < 0 && errno != ENOENT))
            return LockState::unreadable;
        if (fd < 0)
            return LockState::none;
        n = ::read(fd, seen.text, 127);
        ::close(fd);
        if (n != 0 || tries == 50)
            break;
        usleep(10000);
    }
    if (n < 0)
        return LockState::unreadable;
    seen.text[n] = '\0';
    seen.len = n;
    seen.dev = sb.st_dev;
    seen.ino = sb.st_ino;
    seen.pid = n > 0 ? lock_pid(seen.text, n) : 0;
    if (seen.pid > 0 && ::kill(static_cast<pid_t>(seen.pid), 0) < 0 && errno == ESRCH)
        return LockState::stale;
    return LockState::busy;
}

// Removes the stale lock only when the lock path still holds the file we
// judged, with the same content: another program that got there first may
// have replaced it with its own lock by now. No lock any other user could
// hold is needed for this. Returns 0 when it is gone (by us or anybody),
// else the error code; EAGAIN when it is no longer the file we judged.
int remove_stale(const LockSeen &was)
{
    LockSeen now;
    LockState ls = read_lock(now);
    if (ls == LockState::none)
        return 0;
    if (now.dev != was.dev || now.ino != was.ino || now.len != was.len ||
        std::memcmp(now.text, was.text, static_cast<size_t>(now.len)) != 0)
        return EAGAIN;
    if (unlink(lockfile) < 0 && errno != ENOENT)
        return errno;
    return 0;
}

// The second line of the busy message: who holds the port.
void tell_holder(const LockSeen &seen)
{
    if (seen.pid <= 0 || (seen.len == 4 && !looks_like_text(seen.text, seen.len)))
        return;
    char name[32] = "", user[32] = "";
    char *end;
    std::strtol(seen.text, &end, 10);
    std::sscanf(end, "%31s %31s", name, user);
    // The file is anybody's to write: what it says reaches the terminal
    // only when it is plain text.
    for (const char *p : {name, user})
        for (; *p; p++)
            if (*p < 0x21 || *p > 0x7e)
                return;
    if (user[0])
        report_stderr("held by %s, process %ld, user %s\n", name, seen.pid, user);
    else if (name[0])
        report_stderr("held by %s, process %ld\n", name, seen.pid);
    else
        report_stderr("held by process %ld\n", seen.pid);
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
// Set when the device path no longer named the file we looked at when it
// was opened (somebody swapped it).
bool port_swapped;

// Opens the port under the time-out. Returns the descriptor, or -1 with
// errno set. A device that is not a terminal is refused: the port is opened
// with the program's own ids and must be what it claims to be.
int open_port()
{
    port_flocked = port_swapped = false;
    constexpr int flags = O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;
    // port_path has no links left in it: the file looked at, the file opened
    // and the name of the lock must all be the same device. The user's ids
    // decide at the open itself, so the path cannot be changed under us
    // after it was checked.
    struct stat before;
    auto look = [&before] { return fstatat(AT_FDCWD, port_path, &before, AT_SYMLINK_NOFOLLOW); };
    if ((start_opts.port_as_user ? with_user_ids(look) : look()) < 0)
        return -1;
    int fd = start_opts.port_as_user ? with_user_ids([] { return port_open_fn(port_path, flags); })
                          : port_open_fn(port_path, flags);
    if (fd < 0)
        return -1;
    struct stat after;
    if (fstat(fd, &after) < 0 || after.st_dev != before.st_dev || after.st_ino != before.st_ino) {
        ::close(fd);
        port_swapped = true;
        errno = ENXIO;
        return -1;
    }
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

// The device the port parameter names, with every link resolved (a link in
// the user's home or under /dev/serial/by-id names the device it points
// to): the lock is named after what is opened, never after a name somebody
// chose. 0, or the error code when the path leads nowhere.
int resolve_port()
{
    char buf[PATH_MAX];
    auto resolve = [&buf] { return realpath(P_PORT, buf) ? 0 : -1; };
    if ((start_opts.port_as_user ? with_user_ids(resolve) : resolve()) < 0) {
        int err = errno;
        strlcopy(port_path, P_PORT);
        return err;
    }
    strlcopy(port_path, buf);
    return 0;
}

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

static bool lock_is_ours();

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

    int resolve_err = resolve_port();

    // Lock only when the lock directory exists.
    lockfile[0] = '\0';
    struct stat sb;
    if (P_LOCK[0] && stat(P_LOCK, &sb) == 0 &&
        !fmt_fits(lockfile, sizeof lockfile, "%s/LCK..%s", P_LOCK, mbasename(port_path))) {
        lockfile[0] = '\0';
        return fail("velotra: lock file name too long\n", false);
    }
    if (resolve_err) {
        char msg[PARM_LEN + 160];
        std::snprintf(msg, sizeof msg, "velotra: cannot open %s: %s\n", P_PORT, std::strerror(resolve_err));
        lockfile[0] = '\0';
        return fail(msg, false);
    }

    if (lockfile[0]) {
        // The lock is taken before the callout command runs and before the
        // port is touched, so a program that loses the race for the port
        // leaves the winner's line alone. Exclusive creation decides between
        // two programs starting at the same moment; a lock file made since
        // we looked is somebody else's: the port is busy. One we cannot
        // read is judged by the exclusive creation alone, which then fails.
        LockSeen seen;
        LockState ls = read_lock(seen);
        bool fixed = false;
        int err = 0;
        for (int round = 0;; round++) {
            if (ls == LockState::stale) {
                if (!fixed) {
                    std::fputs("Some loser didn't leave correctly... fixing\n", stderr);
                    sleep(1);
                    fixed = true;
                }
                int rm = remove_stale(seen);
                // In a sticky lock directory another user's lock cannot be
                // removed by us: say so, rather than call the port busy.
                if (rm && rm != EAGAIN) {
                    char msg[sizeof lockfile + 160];
                    std::snprintf(msg, sizeof msg, "velotra: cannot remove stale lock file %s: %s\n",
                                  lockfile, std::strerror(rm));
                    lockfile[0] = '\0';
                    return fail(msg, false);
                }
            }
            err = ls == LockState::busy ? EEXIST : create_lock();
            // A lock that appeared since we looked is judged as well (it may
            // be one more stale lock), but not for ever.
            if (err != EEXIST || ls == LockState::unreadable || ls == LockState::busy || round == 3)
                break;
            ls = read_lock(seen);
        }
        // Another program fixing the same stale lock may have judged it just
        // before we took its place, and removed ours in the same moment:
        // looked at again a little later, the lock must still be ours.
        if (err == 0 && fixed) {
            usleep(200000);
            if (!lock_is_ours()) {
                ls = read_lock(seen);
                err = EEXIST;
            }
        }
        if (err) {
            bool busy = err == EEXIST && ls != LockState::unreadable;
            lockfile[0] = '\0';
            if (!busy)
                return fail("Cannot create lockfile. Sorry.\n", false);
            report_stderr("Quorx is busy now, try back later!\n");
            tell_holder(seen);
            drop_privs();
            return -1;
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

    if (port_flocked) {
        report_stderr("Quorx is busy now, try back later!\n");
        return fail("locked by another program\n", true);
    }
    if (portfd < 0) {
        char msg[PARM_LEN + 160];
        if (port_swapped)
            std::snprintf(msg, sizeof msg, "velotra: %s changed while it was being opened\n", P_PORT);
        else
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

// Moves our lock to the name in newlock: the new one is taken first, then
// the old one (still ours) goes. 0, or -1 with the old lock kept when the
// new name is held by a live program or cannot be made.
static int move_lock(const char *newlock)
{
    char oldlock[sizeof lockfile];
    strlcopy(oldlock, lockfile);
    dev_t old_dev = lock_dev;
    ino_t old_ino = lock_ino;
    strlcopy(lockfile, newlock);
    int err = create_lock();
    bool fixed = false;
    if (err == EEXIST) {
        LockSeen seen;
        if (read_lock(seen) == LockState::stale && remove_stale(seen) == 0) {
            err = create_lock();
            fixed = true;
        }
    }
    // As at start: another program fixing the same stale lock may have
    // removed ours in the same moment.
    if (err == 0 && fixed) {
        usleep(200000);
        if (!lock_is_ours())
            err = EEXIST;
    }
    if (err) {
        strlcopy(lockfile, oldlock);
        lock_dev = old_dev;
        lock_ino = old_ino;
        return -1;
    }
    dev_t new_dev = lock_dev;
    ino_t new_ino = lock_ino;
    strlcopy(lockfile, oldlock);
    lock_dev = old_dev;
    lock_ino = old_ino;
    if (lock_is_ours())
        unlink(lockfile);
    strlcopy(lockfile, newlock);
    lock_dev = new_dev;
    lock_ino = new_ino;
    return 0;
}

// The port's path may lead to another device by now (an adapter plugged in
// again may get another name, and the link to it follows). The lock always
// names the device opened. 0 when port_path names the device to open and
// the lock (if any) is named after it; -1 to try again later.
static int follow_port()
{
    char was[PATH_MAX];
    strlcopy(was, port_path);
    if (resolve_port() != 0) {
        strlcopy(port_path, was);
        return -1;
    }
    if (!lockfile[0] || std::strcmp(was, port_path) == 0)
        return 0;
    char newlock[sizeof lockfile];
    if (!fmt_fits(newlock, sizeof newlock, "%s/LCK..%s", P_LOCK, mbasename(port_path)) ||
        (std::strcmp(newlock, lockfile) != 0 && move_lock(newlock) < 0)) {
        strlcopy(port_path, was);
        return -1;
    }
    return 0;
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
    if (follow_port() < 0) {
        drop_privs();
        return -1;
    }
    open_timed();
    if (portfd >= 0)
        take_device();
    drop_privs();
    if (portfd < 0)
        return -1;
    m_speedreport();
    return 0;
}
