// The demo, as a person runs it, in a real terminal (tmux): the simulated
// modem dials out, the user logs in and works in a shell through velotra,
// the command key and x end it, and nothing is left running.
#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <string>
#include <thread>
#include <csignal>
#include <unistd.h>
#include <vector>

#include "support/run.h"
#include "support/users.h"
#include "tmux_support.h"

using namespace std::chrono_literals;

namespace {

// Processes whose command line mentions text, and the children of a process.
std::vector<pid_t> processes(const std::string &text, pid_t parent = 0)
{
    std::vector<pid_t> found;
    DIR *d = opendir("/proc");
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9')
            continue;
        std::string base = std::string("/proc/") + e->d_name;
        std::string cl, st;
        try {
            cl = tst::read_file(base + "/cmdline");
            st = tst::read_file(base + "/stat");
        } catch (...) {
            continue;
        }
        for (auto &ch : cl)
            if (ch == 0)
                ch = ' ';
        size_t p = st.rfind(')');
        pid_t ppid = p == std::string::npos ? 0 : static_cast<pid_t>(atoi(st.c_str() + p + 4));
        if (cl.find(text) != std::string::npos && (parent == 0 || ppid == parent))
            found.push_back(static_cast<pid_t>(atoi(e->d_name)));
    }
    closedir(d);
    return found;
}

bool alive(pid_t pid) { return kill(pid, 0) == 0; }

TEST(TmuxSmoke, DemoGivesAWorkingRemoteShellAndLeavesNothingRunning)
{
    if (access("/usr/bin/tmux", X_OK) != 0)
        GTEST_SKIP() << "tmux is not installed";
    tst::TempDir state("velotra-demo");
    std::string dir = state.path + "/d";
    std::string run = demo_command(state.path, "");

    Tmux t("velotra-smoke-" + std::to_string(getpid()));
    auto r = t.cmd({"new-session", "-d", "-s", "demo", "-x", "100", "-y", "30", run});
    ASSERT_EQ(r.status, 0) << r.err;

    ASSERT_TRUE(t.wait_for("login:", 15000ms)) << t.pane();
    EXPECT_NE(t.pane().find("CONNECT 19200"), std::string::npos);
    // The call is online on the status line once the modem has connected,
    // and velotra did not run as root (no warning, no wait).
    EXPECT_TRUE(t.wait_for("ONLINE 00:0", 15000ms)) << t.pane();
    EXPECT_EQ(t.pane().find("WARNING"), std::string::npos) << t.pane();
    EXPECT_NE(t.pane().find("Velotra 1.71 1995"), std::string::npos) << t.pane();
    t.keys({"guest", "Enter"});
    ASSERT_TRUE(t.wait_for("Password:", 15000ms)) << t.pane();
    t.keys({"secret", "Enter"});
    ASSERT_TRUE(t.wait_for("remote$", 15000ms)) << t.pane();
    t.keys({"echo hi-$((6*7))", "Enter"});
    ASSERT_TRUE(t.wait_for("hi-42", 15000ms)) << t.pane();

    // This run's simulator, and the shell it runs for the call.
    auto sims = processes(dir + "/ttyS9");
    ASSERT_EQ(sims.size(), 1u);
    auto shells = processes("/bin/bash --norc --noprofile -i", sims[0]);
    ASSERT_EQ(shells.size(), 1u);

    t.keys({"C-a", "x"});
    ASSERT_TRUE(t.wait_for("DEMO-EXIT=0", 15000ms)) << t.pane();
    // The simulator and the shell it ran are gone.
    EXPECT_FALSE(alive(sims[0]));
    EXPECT_FALSE(alive(shells[0]));
}

} // namespace
