// Session commands in a real terminal (tmux): a board's boot log scrolls by,
// Ctrl-A z shows the help, Ctrl-A b the lines that scrolled off, and Ctrl-A
// x ends the session.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/pty.h"
#include "support/run.h"
#include "support/users.h"
#include "tmux_support.h"

using namespace std::chrono_literals;

namespace {

TEST(TmuxSession, HelpAndScrollbackOnABoard)
{
    if (access("/usr/bin/tmux", X_OK) != 0)
        GTEST_SKIP() << "tmux is not installed";
    TmuxDevice dev("velotra-tmux");
    tst::Pty &line = dev.line;
    std::string run = dev.command("TERM=xterm") + "; echo VELOTRA-EXIT=$?; sleep 60";

    Tmux t("velotra-session-" + std::to_string(getpid()));
    auto r = t.cmd({"new-session", "-d", "-s", "demo", "-x", "80", "-y", "25", run});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(t.wait_for("OFFLINE", 10s)) << t.pane();

    std::string boot;
    for (int i = 1; i <= 60; i++) {
        char b[32];
        std::snprintf(b, sizeof b, "boot %02d\r\n", i);
        boot += b;
    }
    line.send(boot);
    ASSERT_TRUE(t.wait_for("boot 60", 10s)) << t.pane();

    t.keys({"C-a", "z"});
    ASSERT_TRUE(t.wait_for("Session commands", 10s)) << t.pane();
    t.keys({"q"});
    t.keys({"C-a", "b"});
    ASSERT_TRUE(t.wait_for("back 0/", 10s)) << t.pane();
    t.keys({"PPage"});
    t.keys({"PPage"});
    ASSERT_TRUE(t.wait_for("boot 01", 10s)) << t.pane();
    EXPECT_EQ(t.pane().rfind("boot 01", 0), 0u) << t.pane();
    t.keys({"Escape"});
    ASSERT_TRUE(t.wait_for("boot 60", 10s)) << t.pane();
    t.keys({"C-a", "x"});
    EXPECT_TRUE(t.wait_for("VELOTRA-EXIT=0", 10s)) << t.pane();
}

} // namespace
