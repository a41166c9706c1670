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

#include "support/pty.h"
#include "support/racer.h"
#include "support/run.h"
#include "support/users.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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
        tst::Racer v[2];
        tst::start_together(v, 2, dir.file("go" + std::to_string(round)), dir.file("err" + std::to_string(round) + "_"),
                            uid, gid, {VELOTRA_BIN, "-o"},
                            {"PATH=/usr/bin:/bin", "HOME=" + home, "TERM=xterm", "VELOTRA_LIBDIR=" + lib});

        // The loser ends at once with the busy message.
        int loser = tst::first_to_end(v, 2, 15000ms);
        ASSERT_GE(loser, 0);
        tst::Racer &w = v[1 - loser];
        EXPECT_EQ(v[loser].status, 1);
        std::string holder = ", user " + std::string(getpwuid(uid)->pw_name);
        EXPECT_EQ(tst::read_file(v[loser].err_path), "Quorx is busy now, try back later!\nheld by velotra, process " +
                                                         std::to_string(w.pid) + holder + "\n");

        // The winner holds the port and its own lock.
        tst::pump_racers(v, 2, [] { return false; }, 300ms);
        EXPECT_EQ(w.status, -2) << tst::read_file(w.err_path);
        char want[64];
        std::snprintf(want, sizeof want, "%05d velotra ", (int)w.pid);
        ASSERT_TRUE(tst::file_exists(lockpath));
        EXPECT_EQ(tst::read_file(lockpath).rfind(want, 0), 0u) << tst::read_file(lockpath);

        // Once the winner ends, nothing is left locked.
        EXPECT_TRUE(tst::end_racer(v, 2, w, 15000ms));
        EXPECT_FALSE(tst::file_exists(lockpath));
        unlink(lockpath.c_str());
    }
}

} // namespace
