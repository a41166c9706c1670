// The demo with -d 1, as a person runs it in a real terminal (tmux): the
// first entry of the demo's dialing directory dials the simulated modem and
// its login script logs in, leaving the user at the remote shell.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/run.h"
#include "support/users.h"
#include "tmux_support.h"

using namespace std::chrono_literals;

namespace {

TEST(ScriptDemo, DialsTheFirstEntryAndLogsIn)
{
    if (access("/usr/bin/tmux", X_OK) != 0)
        GTEST_SKIP() << "tmux is not installed";
    tst::TempDir state("velotra-demo");
    std::string dir = state.path + "/d";
    std::string run = demo_command(state.path, "-d 1");
    Tmux t("velotra-demo-d-" + std::to_string(getpid()));
    auto r = t.cmd({"new-session", "-d", "-s", "demo", "-x", "80", "-y", "25", run});
    ASSERT_EQ(r.status, 0) << r.err;

    ASSERT_TRUE(t.wait_for("Logged in.", 20000ms)) << t.pane();
    EXPECT_NE(t.pane().find("Logging in as guest..."), std::string::npos) << t.pane();
    // The modem connected by dialling, not by its init string.
    std::string log = tst::read_file(dir + "/modem.log");
    EXPECT_NE(log.find("cmd \"ATDT5551000\""), std::string::npos) << log;
    EXPECT_NE(log.find("login \"guest\""), std::string::npos) << log;
    // The remote shell knows the terminal it talks to: velotra's emulation.
    t.keys({"echo hi-$((6*7)) term=$TERM", "Enter"});
    ASSERT_TRUE(t.wait_for("hi-42 term=vt102", 20000ms)) << t.pane();
    EXPECT_EQ(t.pane().find("secret"), std::string::npos);
    // The remote side clears the screen: in a real terminal the window is
    // blank again and the status line below it stays.
    t.keys({"printf '\\033[H\\033[2J'; echo clear-$((6*7))", "Enter"});
    ASSERT_TRUE(t.wait_for("clear-42\n", 20000ms)) << t.pane();
    std::string after = t.pane();
    EXPECT_EQ(after.find("hi-42"), std::string::npos) << after;
    EXPECT_EQ(after.rfind("clear-42", 0), 0u) << after;
    EXPECT_NE(after.find("Z for help"), std::string::npos) << after;

    t.keys({"C-a", "x"});
    ASSERT_TRUE(t.wait_for("DEMO-EXIT=0", 20000ms)) << t.pane();
}

} // namespace
