// Opening and locking the port, in this process. Runs as whoever runs the
// tests; the ids and permission cases as another user are in the e2e tests.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "config/params.h"
#include "base/util.h"
#include "exec/runner.h"
#include "serial/netline.h"
#include "serial/port.h"
#include "base/privs.h"
#include "support/pty.h"
#include "support/run.h"

namespace {

using namespace std::chrono_literals;

const char kBusy[] = "Quorx is busy now, try back later!\n";
const char kStale[] = "Some loser didn't leave correctly... fixing\n";
const char kNoLock[] = "Cannot create lockfile. Sorry.\n";

std::string binary_pid(int pid)
{
    return std::string(reinterpret_cast<const char *>(&pid), sizeof pid);
}

std::string own_lock_line()
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%05d velotra tester\n", (int)getpid());
    return buf;
}

struct Opened {
    int rc;
    std::string err;
};

class PortOpen : public ::testing::Test {
protected:
    tst::TempDir dir{"velotra-port"};
    tst::Pty line = tst::open_pty();
    std::string lockdir = dir.file("lock");
    std::string lockpath;

    void SetUp() override
    {
        params_reset();
        mkdir(lockdir.c_str(), 0755);
        strlcopy(P_PORT, line.slave_path.c_str());
        strlcopy(P_LOCK, lockdir.c_str());
        strlcopy(P_BAUDRATE, "38400");
        P_CALLOUT[0] = '\0';
        port_run_callout = fastsystem;
        real_uid = getuid();
        real_gid = getgid();
        eff_uid = geteuid();
        eff_gid = getegid();
        strlcopy(username, "tester");
        lockpath = lockdir + "/LCK.." + line.slave_path.substr(line.slave_path.rfind('/') + 1);
        reset_line();
    }

    // A recognisable line state that open_term must not touch unless it
    // takes the port.
    void reset_line()
    {
        struct termios t;
        tcgetattr(line.slave, &t);
        cfsetospeed(&t, B4800);
        cfsetispeed(&t, B4800);
        tcsetattr(line.slave, TCSANOW, &t);
    }

    void TearDown() override
    {
        port_close();
        lockfile_remove();
        params_reset();
    }

    Opened open(int doinit = 1)
    {
        fflush(stderr);
        std::string errfile = dir.file("stderr");
        int fd = ::open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int saved = dup(2);
        dup2(fd, 2);
        close(fd);
        int rc = open_term(doinit);
        fflush(stderr);
        dup2(saved, 2);
        close(saved);
        return {rc, tst::read_file(errfile)};
    }

    speed_t line_speed()
    {
        struct termios t;
        tcgetattr(line.master, &t);
        return cfgetospeed(&t);
    }

    // Nothing of a refused open may remain: no port, no lock of ours, the
    // line as it was.
    void expect_untouched()
    {
        EXPECT_EQ(portfd, -1);
        EXPECT_STREQ(lockfile, "");
        EXPECT_EQ(line_speed(), B4800);
    }
};

TEST_F(PortOpen, OpensLocksAndSetsUpTheLine)
{
    mode_t old = umask(077);
    Opened r = open();
    umask(old);
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_GE(portfd, 0);
    EXPECT_EQ(std::string(lockfile), lockpath);

    EXPECT_EQ(tst::read_file(lockpath), own_lock_line());
    struct stat sb;
    ASSERT_EQ(stat(lockpath.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0644u);
    EXPECT_EQ(sb.st_uid, real_uid);
    EXPECT_EQ(sb.st_gid, real_gid);

    struct termios t;
    tcgetattr(line.master, &t);
    EXPECT_EQ(cfgetospeed(&t), B38400);
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_TRUE(t.c_cflag & HUPCL);
    // The port stays non-blocking while it is ours; a program that borrows
    // the line gets it blocking for its run, and ours is non-blocking after.
    EXPECT_TRUE(fcntl(portfd, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(line_lend(portfd), portfd);
    EXPECT_FALSE(fcntl(portfd, F_GETFL) & O_NONBLOCK);
    line_lend_end();
    EXPECT_TRUE(fcntl(portfd, F_GETFL) & O_NONBLOCK);

    // The owner is noted; one who already owns it keeps it.
    ASSERT_EQ(stat(line.slave_path.c_str(), &sb), 0);
    EXPECT_EQ(portuid, sb.st_uid);
    EXPECT_EQ(portgid, sb.st_gid);

    // A second program on the same port now finds it busy.
    short mine = portfd;
    portfd = -1;
    char held[256];
    strlcopy(held, lockfile);
    Opened second = open();
    EXPECT_EQ(second.rc, -1);
    // Who holds it comes from the lock.
    EXPECT_EQ(second.err, std::string(kBusy) + "held by velotra, process " + std::to_string(getpid()) +
                              ", user tester\n");
    EXPECT_EQ(tst::read_file(lockpath), own_lock_line());
    portfd = mine;
    strlcopy(lockfile, held);

    lockfile_remove();
    EXPECT_FALSE(tst::file_exists(lockpath));
}

TEST_F(PortOpen, StaleLockIsReplaced)
{
    pid_t dead = tst::dead_pid();
    std::string big = "  " + std::to_string(dead) + "\n" + std::string(1 << 20, 'x');
    for (const std::string &content : {"   " + std::to_string(dead) + "\n", binary_pid(dead), big}) {
        SCOPED_TRACE(content.substr(0, 12));
        tst::write_file(lockpath, content);
        Opened r = open();
        ASSERT_EQ(r.rc, 0) << r.err;
        EXPECT_EQ(r.err, kStale);
        EXPECT_EQ(tst::read_file(lockpath), own_lock_line());
        port_close();
        lockfile_remove();
    }
}

TEST_F(PortOpen, LockThatCannotBeShownStaleMeansBusy)
{
    std::string me = std::to_string(getpid());
    struct Case {
        const char *what;
        std::string content;
        std::string holder = "";   // the busy message's second line
    } const cases[] = {
        {"empty", ""},
        {"live process as text", "  " + me + " someone\n", "held by someone, process " + me + "\n"},
        {"live process, no name", me + "\n", "held by process " + me + "\n"},
        {"live process, a name to hide", me + " \x1b[2J x\n"},
        {"live process binary", binary_pid(getpid())},
        // Four bytes, yet text: not a binary id.
        {"live process in four bytes of text", "  1\n", "held by process 1\n"},
        {"negative", "-" + std::to_string(tst::dead_pid()) + "\n"},
        {"negative binary", binary_pid(-tst::dead_pid())},
        {"zero", "0000000\n"},
        {"not a number", "velotra was here\n"},
        {"beyond any id", "99999999999999999999999\n"},
        {"binary noise", std::string("\x01\x02\x03\x04\x05\x06", 6)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        tst::write_file(lockpath, c.content);
        Opened r = open();
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.err, kBusy + c.holder);
        EXPECT_EQ(tst::read_file(lockpath), c.content) << "someone else's lock stays";
        expect_untouched();
    }
}

// Two programs starting together: the loser may find the winner's lock
// made but not yet written. It still says who holds the port.
TEST_F(PortOpen, LockBeingWrittenNamesItsHolder)
{
    std::string me = std::to_string(getpid());
    tst::write_file(lockpath, "");
    std::thread winner([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        tst::write_file(lockpath, "  " + me + " velotra someone\n");
    });
    Opened r = open();
    winner.join();
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, kBusy + ("held by velotra, process " + me + ", user someone\n"));
    expect_untouched();
}

// A lock path we cannot read to judge: the exclusive creation decides, and
// it fails.
TEST_F(PortOpen, LockPathThatIsNoFileCannotBeLocked)
{
    // A FIFO must not hang the check; a directory cannot be read.
    ASSERT_EQ(mkfifo(lockpath.c_str(), 0644), 0);
    Opened r = open();
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, kNoLock);
    expect_untouched();
    unlink(lockpath.c_str());
    ASSERT_EQ(mkdir(lockpath.c_str(), 0755), 0);
    r = open();
    EXPECT_EQ(r.err, kNoLock);
    expect_untouched();
    rmdir(lockpath.c_str());

    // A link is never followed, neither to a stale-looking file (which would
    // then be "fixed") nor to somebody else's serial line, whose waiting
    // input must not be read.
    std::string stale = dir.file("stale"), stale_text = std::to_string(tst::dead_pid()) + "\n";
    tst::write_file(stale, stale_text);
    tst::Pty other = tst::open_pty(24, 80, true);
    other.send("their data");
    usleep(50000);
    for (const std::string &target : {stale, other.slave_path}) {
        SCOPED_TRACE(target);
        ASSERT_EQ(symlink(target.c_str(), lockpath.c_str()), 0);
        r = open();
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.err, kNoLock);
        expect_untouched();
        struct stat sb;
        EXPECT_EQ(lstat(lockpath.c_str(), &sb), 0);
        EXPECT_TRUE(S_ISLNK(sb.st_mode));
        unlink(lockpath.c_str());
    }
    EXPECT_EQ(tst::read_file(stale), stale_text);
    std::string waiting;
    tst::read_until(other.slave, waiting, std::chrono::milliseconds(500),
                    [](const std::string &s) { return s.size() >= 10; });
    EXPECT_EQ(waiting, "their data");
}

// A lock file that no longer names this process (its owner, the user, could
// rewrite it) is not ours to remove.
TEST_F(PortOpen, OnlyOurOwnLockIsRemoved)
{
    Opened r = open();
    ASSERT_EQ(r.rc, 0) << r.err;
    // Rewritten with another process's id.
    std::string theirs = "  " + std::to_string(getppid()) + " velotra someone\n";
    tst::write_file(lockpath, theirs);
    lockfile_remove();
    EXPECT_EQ(tst::read_file(lockpath), theirs);
    EXPECT_STREQ(lockfile, "");
    port_close();
    unlink(lockpath.c_str());

    // Our own lock left empty (writing it failed) is still ours.
    r = open();
    ASSERT_EQ(r.rc, 0) << r.err;
    ASSERT_EQ(truncate(lockpath.c_str(), 0), 0);
    lockfile_remove();
    EXPECT_FALSE(tst::file_exists(lockpath));
    port_close();
}

TEST_F(PortOpen, NoLockingWithoutALockDirectory)
{
    for (const std::string &lock : {std::string(""), dir.file("missing")}) {
        SCOPED_TRACE(lock);
        strlcopy(P_LOCK, lock.c_str());
        Opened r = open();
        ASSERT_EQ(r.rc, 0) << r.err;
        EXPECT_STREQ(lockfile, "");
        EXPECT_FALSE(tst::file_exists(lockpath));
        EXPECT_FALSE(tst::file_exists(dir.file("missing")));
        port_close();
    }
}

TEST_F(PortOpen, LockDirectoryThatCannotHoldALock)
{
    std::string notdir = dir.file("plainfile");
    tst::write_file(notdir, "x");
    strlcopy(P_LOCK, notdir.c_str());
    Opened r = open();
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, kNoLock);
    expect_untouched();
}

TEST_F(PortOpen, CalloutRunsFirstAndOnlyARunnerFailureStops)
{
    std::string mark = dir.file("callout.ran");
    // The callout sees our lock already in place.
    tst::write_file(dir.file("callout"),
                    "#!/bin/sh\ncat " + lockpath + " > " + mark + "\nexit ${1:-0}\n", 0755);
    std::string callout = dir.file("callout");

    strlcopy(P_CALLOUT, callout.c_str());
    Opened r = open(0);
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_FALSE(tst::file_exists(mark)) << "-o runs no callout";
    port_close();
    lockfile_remove();

    r = open(1);
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(tst::read_file(mark), own_lock_line());
    port_close();
    lockfile_remove();

    // A status of its own, even 255 for a command that cannot start, is
    // the command's business: the port opens.
    for (std::string odd : {callout + " 1", callout + " 255", dir.file("no-such-callout")}) {
        SCOPED_TRACE(odd);
        strlcopy(P_CALLOUT, odd.c_str());
        r = open(1);
        EXPECT_EQ(r.rc, 0) << r.err;
        EXPECT_EQ(r.err, "");
        port_close();
        lockfile_remove();
    }

    // The runner itself failing (here: its wait, with children reaped by
    // the system) stops the open.
    reset_line();
    strlcopy(P_CALLOUT, callout.c_str());
    signal(SIGCHLD, SIG_IGN);
    r = open(1);
    signal(SIGCHLD, SIG_DFL);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, "Could not setup for dial out.\n");
    EXPECT_FALSE(tst::file_exists(lockpath));
    expect_untouched();
}

TEST_F(PortOpen, FlushOnlyWithInit)
{
    for (int doinit : {0, 1}) {
        SCOPED_TRACE(doinit);
        line.send("left over");
        std::this_thread::sleep_for(50ms);
        Opened r = open(doinit);
        ASSERT_EQ(r.rc, 0) << r.err;
        line.send("!");
        std::string got;
        tst::read_until(portfd, got, 1000ms, [](const std::string &s) { return s.find('!') != std::string::npos; });
        EXPECT_EQ(got, doinit ? "!" : "left over!");
        port_close();
        lockfile_remove();
    }
}

TEST_F(PortOpen, DeviceThatCannotBeOpened)
{
    std::string regular = dir.file("regular");
    tst::write_file(regular, "not a device");
    struct Case {
        std::string port, why;
    } const cases[] = {
        {dir.file("nodev"), "No such file or directory"},
        {dir.path, "Is a directory"},
        {regular, "Inappropriate ioctl for device"},
        {"/dev/null", "Inappropriate ioctl for device"},
        {"", "No such file or directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.port);
        strlcopy(P_PORT, c.port.c_str());
        std::string lock = lockdir + "/LCK.." + c.port.substr(c.port.rfind('/') + 1);
        Opened r = open();
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.err, "velotra: cannot open " + c.port + ": " + c.why + "\n");
        EXPECT_FALSE(tst::file_exists(lock));
        expect_untouched();
    }
}

TEST_F(PortOpen, OpenThatHangsIsGivenUp)
{
    auto real_open = port_open_fn;
    port_open_fn = [](const char *, int) {
        sleep(30);
        return -1;
    };
    Opened r = open();
    port_open_fn = real_open;
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, "velotra: cannot open " + line.slave_path + ": " + std::strerror(ETIMEDOUT) + "\n");
    EXPECT_FALSE(tst::file_exists(lockpath));
    expect_untouched();
    // No alarm is left to end the program later.
    struct sigaction sa;
    sigaction(SIGALRM, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_IGN);
    EXPECT_EQ(alarm(0), 0u);
}

} // namespace
