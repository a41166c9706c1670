// Two velotra processes started at the same moment on one port: one gets it,
// the other is told the port is busy and leaves no lock file behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/pty.h"
#include "support/run.h"
#include "support/users.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Instance {
    tst::Pty tty = tst::open_pty(25, 80, false);
    std::string err_path;
    pid_t pid = -1;
    int status = -2;   // exit status once reaped; -1 killed by a signal
};

// Starts velotra on its own terminal as uid/gid once `go` exists.
void start(Instance &v, const std::string &go, const std::string &home, const std::string &lib,
           uid_t uid, gid_t gid)
{
    v.pid = fork();
    if (v.pid != 0)
        return;
    setsid();
    int fd = open(v.tty.slave_path.c_str(), O_RDWR);
    ioctl(fd, TIOCSCTTY, 0);
    dup2(fd, 0);
    dup2(fd, 1);
    int efd = open(v.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(efd, 2);
    if (uid != getuid() && (setgroups(0, nullptr) < 0 || setresgid(gid, gid, gid) < 0 ||
                            setresuid(uid, uid, uid) < 0))
        _exit(120);
    struct stat sb;
    while (stat(go.c_str(), &sb) < 0)
        usleep(200);
    std::string h = "HOME=" + home, l = "VELOTRA_LIBDIR=" + lib;
    char *env[] = {const_cast<char *>("PATH=/usr/bin:/bin"), h.data(), const_cast<char *>("TERM=xterm"),
                   l.data(), nullptr};
    char *argv[] = {const_cast<char *>(VELOTRA_BIN), const_cast<char *>("-o"), nullptr};
    execve(VELOTRA_BIN, argv, env);
    _exit(121);
}

// Reads both terminals (so neither program blocks on a full terminal) and
// reaps whoever ends, until pred holds or the deadline passes.
template <class Pred> bool pump(Instance *vs, int n, Pred pred, std::chrono::milliseconds d)
{
    auto end = Clock::now() + d;
    while (!pred()) {
        if (Clock::now() > end)
            return false;
        for (int i = 0; i < n; i++) {
            tst::drain(vs[i].tty.master, 5ms, 20ms);
            int st;
            if (vs[i].status == -2 && waitpid(vs[i].pid, &st, WNOHANG) == vs[i].pid)
                vs[i].status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        }
    }
    return true;
}

TEST(PortRace, TwoProgramsAtOnceOneGetsThePort)
{
    tst::TempDir dir{"velotra-race"};
    tst::Pty line = tst::open_pty(24, 80, true);
    std::string home = dir.file("home"), lib = dir.file("lib"), lockdir = dir.file("lock");
    for (auto &p : {home, lib, lockdir})
        mkdir(p.c_str(), 0755);
    tst::write_file(lib + "/velorc.dfl",
                    "pr port " + line.slave_path + "\npr lock " + lockdir + "\n");
    uid_t uid = getuid();
    gid_t gid = getgid();
    std::string login;
    if (tst::is_root()) {
        tst::User u = tst::test_user();
        uid = u.uid;
        gid = u.gid;
        login = u.name;
        for (auto &p : {home, lockdir, line.slave_path})
            ASSERT_EQ(chown(p.c_str(), uid, gid), 0) << p;
    }
    std::string lockpath = lockdir + "/LCK.." + line.slave_path.substr(line.slave_path.rfind('/') + 1);

    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        Instance v[2];
        std::string go = dir.file("go" + std::to_string(round));
        for (int i = 0; i < 2; i++) {
            v[i].err_path = dir.file("err" + std::to_string(round) + "_" + std::to_string(i));
            start(v[i], go, home, lib, uid, gid);
        }
        std::this_thread::sleep_for(100ms);
        tst::write_file(go, "");

        // The loser ends at once with the busy message.
        bool one_done = pump(v, 2, [&] { return v[0].status != -2 || v[1].status != -2; }, 5000ms);
        ASSERT_TRUE(one_done);
        int loser = v[0].status != -2 ? 0 : 1;
        Instance &w = v[1 - loser];
        EXPECT_EQ(v[loser].status, 1);
        std::string holder = ", user " + std::string(getpwuid(uid)->pw_name);
        EXPECT_EQ(tst::read_file(v[loser].err_path), "Quorx is busy now, try back later!\nheld by velotra, process " +
                                                         std::to_string(w.pid) + holder + "\n");

        // The winner holds the port and its own lock.
        pump(v, 2, [] { return false; }, 300ms);
        EXPECT_EQ(w.status, -2) << tst::read_file(w.err_path);
        char want[64];
        std::snprintf(want, sizeof want, "%05d velotra ", (int)w.pid);
        ASSERT_TRUE(tst::file_exists(lockpath));
        EXPECT_EQ(tst::read_file(lockpath).rfind(want, 0), 0u) << tst::read_file(lockpath);

        // Once the winner ends, nothing is left locked.
        kill(w.pid, SIGTERM);
        EXPECT_TRUE(pump(v, 2, [&] { return w.status != -2; }, 8000ms));
        if (w.status == -2) {
            kill(w.pid, SIGKILL);
            waitpid(w.pid, nullptr, 0);
        }
        EXPECT_FALSE(tst::file_exists(lockpath));
        unlink(lockpath.c_str());
    }
}

} // namespace
