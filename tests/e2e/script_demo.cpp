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

using namespace std::chrono_literals;

namespace {

struct Tmux {
    std::string sock;
    explicit Tmux(std::string s) : sock(std::move(s)) {}
    ~Tmux() { cmd({"kill-server"}); }

    tst::RunResult cmd(std::vector<std::string> args)
    {
        tst::RunOpts o;
        o.program = "/usr/bin/tmux";
        o.args = {"-L", sock};
        o.args.insert(o.args.end(), args.begin(), args.end());
        o.timeout = 10000ms;
        return tst::run(o);
    }
    std::string pane() { return cmd({"capture-pane", "-p", "-t", "demo"}).out; }
    bool wait_for(const std::string &text, std::chrono::milliseconds d = 20000ms)
    {
        auto end = std::chrono::steady_clock::now() + d;
        while (std::chrono::steady_clock::now() < end) {
            if (pane().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    void keys(std::vector<std::string> k)
    {
        k.insert(k.begin(), {"send-keys", "-t", "demo"});
        cmd(k);
    }
};

TEST(ScriptDemo, DialsTheFirstEntryAndLogsIn)
{
    if (access("/usr/bin/tmux", X_OK) != 0)
        GTEST_SKIP() << "tmux is not installed";
    tst::TempDir state("velotra-demo");
    std::string dir = state.path + "/d";
    std::string prefix;
    if (tst::is_root()) {
        tst::User u = tst::test_user();
        if (chown(state.path.c_str(), u.uid, u.gid) != 0)
            FAIL() << "chown";
        prefix = "setpriv --reuid=" + std::to_string(u.uid) + " --regid=" + std::to_string(u.gid) +
                 " --clear-groups ";
    }
    std::string run = prefix + "env DEMO_SKIP_SETUP=1 DEMO_BUILD=" TOOLS_BIN_DIR " DEMO_DIR=" + dir +
                      " " SOURCE_DIR "/scripts/demo.sh -d 1; echo DEMO-EXIT=$?; sleep 60";
    Tmux t("velotra-demo-d-" + std::to_string(getpid()));
    auto r = t.cmd({"new-session", "-d", "-s", "demo", "-x", "80", "-y", "25", run});
    ASSERT_EQ(r.status, 0) << r.err;

    ASSERT_TRUE(t.wait_for("Logged in.")) << t.pane();
    EXPECT_NE(t.pane().find("Logging in as guest..."), std::string::npos) << t.pane();
    // The modem connected by dialling, not by its init string.
    std::string log = tst::read_file(dir + "/modem.log");
    EXPECT_NE(log.find("cmd \"ATDT5551000\""), std::string::npos) << log;
    EXPECT_NE(log.find("login \"guest\""), std::string::npos) << log;
    t.keys({"echo hi-$((6*7))", "Enter"});
    ASSERT_TRUE(t.wait_for("hi-42")) << t.pane();
    EXPECT_EQ(t.pane().find("secret"), std::string::npos);

    t.keys({"C-a", "x"});
    ASSERT_TRUE(t.wait_for("DEMO-EXIT=0")) << t.pane();
}

} // namespace
