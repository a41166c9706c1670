// The port's lock under a set-group-id install run by ordinary users: a
// user cannot make somebody else's port busy with a name of their own, and
// nothing another user holds switches off the replacing of a stale lock.
#include "terminal_harness.h"
#include "support/racer.h"

#include <sys/file.h>


using namespace e2e;

namespace {

constexpr char CTRL_A = '\001';

std::string base(const std::string &p)
{
    return p.substr(p.rfind('/') + 1);
}

void leave(Velotra &v)
{
    v.type(std::string(1, CTRL_A) + "x");
    ASSERT_TRUE(v.wait_exit()) << v.screen->text();
    EXPECT_EQ(v.status, 0) << v.err();
}

// The user's own pty, linked in a directory of theirs under the name of the
// configured port: the lock is named after the device opened, so the
// configured port and the user's pty each have their own lock, and both
// sessions run side by side.
TEST(LockGuard, OwnPtyUnderThePortsNameDoesNotMakeThePortBusy)
{
    if (!tst::is_root())
        GTEST_SKIP() << "needs root to make users and a set-group-id copy";
    Installed inst;
    inst.lib.write("velotra.users", inst.user.name + "\n");
    Config port_conf;
    port_conf.args = {inst.name};
    inst.apply(port_conf);
    Velotra port(port_conf);   // the configured port, in its own session
    ASSERT_TRUE(port.ready()) << port.screen->text() << port.err();
    std::string portname = base(port.line.slave_path);

    tst::TempDir links("velotra-links");
    ASSERT_EQ(chown(links.path.c_str(), inst.user.uid, inst.user.gid), 0);
    std::string link = links.file(portname);
    Config own;
    own.program = inst.prog;
    own.args = {"--device", link, inst.name};
    own.before_start = [&](Velotra &v) {
        if (symlink(v.line.slave_path.c_str(), link.c_str()) != 0)
            ADD_FAILURE() << "symlink";
    };
    Velotra mine(own);
    ASSERT_TRUE(mine.wait_terminal_mode()) << mine.screen->text() << mine.err();
    mine.host("my own board\r\n");
    ASSERT_TRUE(mine.wait_screen("my own board")) << mine.screen->text();

    // Each lock names its own device and its own process.
    auto holds = [&](const std::string &dev, pid_t pid) {
        char want[32];
        snprintf(want, sizeof want, "%05d velotra ", (int)pid);
        std::string lock = port.lockdir + "/LCK.." + base(dev);
        return tst::file_exists(lock) && tst::read_file(lock).rfind(want, 0) == 0;
    };
    EXPECT_TRUE(holds(port.line.slave_path, port.pid));
    EXPECT_TRUE(holds(mine.line.slave_path, mine.pid));

    leave(mine);
    EXPECT_FALSE(tst::file_exists(port.lockdir + "/LCK.." + base(mine.line.slave_path)));
    EXPECT_TRUE(holds(port.line.slave_path, port.pid));
    leave(port);
    EXPECT_FALSE(tst::file_exists(port.lockfile()));
}

// Two programs started together on a port with a stale lock while another
// user holds a flock(2) on the lock directory (which everybody may read):
// exactly one runs, with its lock in place, the other is told the port is
// busy.
TEST(LockGuard, StaleLockWithTwoAtOnceWhateverAnotherUserHolds)
{
    if (!tst::is_root())
        GTEST_SKIP() << "needs root to make users and a set-group-id copy";
    Installed inst;
    inst.lib.write("velotra.users", inst.user.name + "\n");
    tst::TempDir dir("velotra-stale");
    tst::Pty line = tst::open_pty(24, 80, true);
    std::string home = dir.file("home"), lockdir = dir.file("lock");
    mkdir(home.c_str(), 0755);
    mkdir(lockdir.c_str(), 0775);
    ASSERT_EQ(chown(home.c_str(), inst.user.uid, inst.user.gid), 0);
    ASSERT_EQ(chown(lockdir.c_str(), 0, inst.group), 0);
    ASSERT_EQ(chmod(lockdir.c_str(), 0775), 0);
    ASSERT_EQ(chown(line.slave_path.c_str(), 0, inst.group), 0);
    ASSERT_EQ(chmod(line.slave_path.c_str(), 0660), 0);
    inst.lib.write("velorc." + inst.name, "pr port " + line.slave_path + "\npr lock " + lockdir + "\n");
    std::string lockpath = lockdir + "/LCK.." + base(line.slave_path);

    // Another user holds the lock directory for the whole test.
    tst::User other = tst::ensure_user("velosvc");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
        if (setgroups(0, nullptr) < 0 || setresgid(other.gid, other.gid, other.gid) < 0 ||
            setresuid(other.uid, other.uid, other.uid) < 0)
            _exit(1);
        int fd = open(lockdir.c_str(), O_RDONLY | O_DIRECTORY);
        char ok = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        pause();
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');

    pid_t dead = tst::dead_pid();
    char stale[64];
    snprintf(stale, sizeof stale, "%05d velotra gone\n", (int)dead);

    for (int round = 0; round < 10; round++) {
        SCOPED_TRACE(round);
        tst::write_file(lockpath, stale);
        tst::Racer v[2];
        tst::start_together(v, 2, dir.file("go" + std::to_string(round)), dir.file("err" + std::to_string(round) + "_"),
                            inst.user.uid, inst.user.gid, {inst.prog, "-o", inst.name},
                            {"PATH=/usr/bin:/bin", "HOME=" + home, "TERM=xterm"});
        int loser = tst::first_to_end(v, 2, 15000ms);
        ASSERT_GE(loser, 0);
        tst::Racer &w = v[1 - loser];
        EXPECT_EQ(v[loser].status, 1);
        std::string err = tst::read_file(v[loser].err_path);
        EXPECT_NE(err.find("Quorx is busy now, try back later!\n"), std::string::npos) << err;

        tst::pump_racers(v, 2, [] { return false; }, 300ms);
        EXPECT_EQ(w.status, -2) << tst::read_file(w.err_path);
        char want[64];
        snprintf(want, sizeof want, "%05d velotra %s\n", (int)w.pid, inst.user.name.c_str());
        ASSERT_TRUE(tst::file_exists(lockpath));
        EXPECT_EQ(tst::read_file(lockpath), want);

        EXPECT_TRUE(tst::end_racer(v, 2, w, 15000ms));
        EXPECT_FALSE(tst::file_exists(lockpath));
    }
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
}

} // namespace
