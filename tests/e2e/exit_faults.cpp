// Faults that used to outlive the program or stop it from leaving: a login
// script left on the line, a stale lock that cannot be cleared, a line that
// stops taking output.
#include "script_support.h"

#include <dirent.h>

#include <atomic>
#include <thread>

using namespace e2e;

namespace {

const std::string SH = "/bin/sh";

// Processes other than this test that have path open.
std::vector<pid_t> holders(const std::string &path)
{
    std::vector<pid_t> out;
    DIR *proc = opendir("/proc");
    if (!proc)
        return out;
    while (dirent *e = readdir(proc)) {
        pid_t pid = atoi(e->d_name);
        if (pid <= 0 || pid == getpid())
            continue;
        std::string fds = "/proc/" + std::string(e->d_name) + "/fd";
        DIR *d = opendir(fds.c_str());
        if (!d)
            continue;
        while (dirent *f = readdir(d)) {
            char buf[4096];
            ssize_t n = readlink((fds + "/" + f->d_name).c_str(), buf, sizeof buf);
            if (n > 0 && path == std::string(buf, static_cast<size_t>(n))) {
                out.push_back(pid);
                break;
            }
        }
        closedir(d);
    }
    closedir(proc);
    return out;
}

// what appears in s exactly once.
bool once(const std::string &s, const std::string &what)
{
    size_t p = s.find(what);
    return p != std::string::npos && s.find(what, p + 1) == std::string::npos;
}

// Whatever way the program ends, the login script's process group goes
// first: nothing of it holds the port or writes to the line afterwards.
TEST(ExitFaults, ScriptOnTheLineEndsWithTheProgram)
{
    tst::TempDir scripts("velotra-scripts");
    const std::string loop = "while :; do echo tick; sleep 1; done";
    tst::write_file(scripts.file("ticks.sh"), "echo started >&2\n" + loop + "\n");
    // Ignores the polite request: only the kill after the grace ends it.
    tst::write_file(scripts.file("stubborn.sh"), "trap '' TERM\necho started >&2\n" + loop + "\n");
    // Leaves a process behind on the line and ends; terminal mode goes on.
    tst::write_file(scripts.file("behind.sh"), "(" + loop + ") 2>/dev/null &\necho started >&2\n");
    struct Row {
        const char *script;
        bool by_key;
    } const rows[] = {{"ticks.sh", false}, {"stubborn.sh", false}, {"behind.sh", true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.script);
        Entry e;
        e.name = "host";
        e.number = "5551000";
        e.script = r.script;
        Velotra v(dial_config({e}, {"-d", "host"},
                              {"pu scriptprog " + SH, "pu scriptdir " + scripts.path}));
        ASSERT_TRUE(answer(v, "5551000")) << v.modem;
        ASSERT_TRUE(v.wait_screen("started")) << v.screen->text();
        ASSERT_TRUE(v.wait_modem("tick\ntick\n", 4000ms)) << v.modem;
        if (r.by_key) {
            ASSERT_TRUE(v.wait_terminal_mode());
            v.type("\001x");
        } else {
            kill(v.pid, SIGTERM);
        }
        ASSERT_TRUE(v.wait_exit(15000ms)) << v.screen->text();
        EXPECT_EQ(v.status, r.by_key ? 0 : 1) << v.err();
        EXPECT_FALSE(tst::file_exists(v.lockfile()));
        EXPECT_EQ(holders(v.line.slave_path), std::vector<pid_t>{});
        std::string before = v.modem;
        v.quiet(2000ms);
        EXPECT_EQ(v.modem, before) << "the line is still written to";
    }
}

// A stale lock left by another user in a lock directory with the sticky bit
// (mode 1777, as Debian's /run/lock) cannot be removed by us: the user is
// told why, naming the file, and the program stops.
TEST(ExitFaults, StaleLockThatCannotBeRemoved)
{
    if (!tst::is_root())
        GTEST_SKIP() << "needs root for a second user";
    tst::User other = tst::ensure_user("velotest2");
    pid_t dead = tst::dead_pid();
    const std::string text = std::to_string(dead) + " velotra velotest2\n";
    Config c;
    c.before_start = [&](Velotra &v) {
        ASSERT_EQ(chown(v.lockdir.c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(v.lockdir.c_str(), 01777), 0);
        tst::write_file(v.lockfile(), text);
        ASSERT_EQ(chown(v.lockfile().c_str(), other.uid, other.gid), 0);
    };
    Velotra v(c);
    ASSERT_NE(v.run_uid, other.uid);
    ASSERT_TRUE(v.wait_exit());
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.err(), "Some loser didn't leave correctly... fixing\n"
                       "velotra: cannot remove stale lock file " +
                           v.lockfile() + ": Operation not permitted\n");
    EXPECT_EQ(tst::read_file(v.lockfile()), text);
    EXPECT_EQ(v.modem, "") << "the line was not touched";
    EXPECT_TRUE(same_modes(v.tty_now(), v.tty_before));
}

// The host floods the line with cursor-position requests and never reads
// the answers. The user is told once that the line is not taking output, the
// program goes on, and Ctrl-A x, or SIGTERM, still ends it in order.
TEST(ExitFaults, LineWhoseHostNeverReads)
{
    for (bool by_key : {true, false}) {
        SCOPED_TRACE(by_key ? "Ctrl-A x" : "SIGTERM");
        Config c;
        c.conf.push_back("pu rtscts No");
        Velotra v(c);
        ASSERT_TRUE(v.ready());
        v.read_line = false;
        std::atomic<bool> stop{false};
        int fd = v.line.master;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        std::thread flood([&] {
            std::string q;
            for (int i = 0; i < 1024; i++)
                q += "\033[6n";
            while (!stop)
                if (write(fd, q.data(), q.size()) < 0)
                    std::this_thread::sleep_for(5ms);
        });
        const std::string msg = "The line is not taking output";
        bool told = v.wait_screen(msg, 30000ms);
        // The message box goes after its two seconds and is not shown again.
        bool gone = v.pump([&] { return v.screen->text().find(msg) == std::string::npos; }, 5000ms);
        if (by_key)
            v.type("\001x");
        else
            kill(v.pid, SIGTERM);
        bool ended = v.wait_exit(10000ms);
        stop = true;
        flood.join();
        ASSERT_TRUE(told) << v.screen->text();
        ASSERT_TRUE(ended) << v.screen->text();
        EXPECT_TRUE(gone);
        EXPECT_EQ(v.status, by_key ? 0 : 1) << v.err();
        EXPECT_TRUE(once(v.shown, msg));
        EXPECT_EQ(v.shown.find("flow control"), std::string::npos);
        EXPECT_FALSE(tst::file_exists(v.lockfile()));
        EXPECT_TRUE(same_modes(v.tty_now(), v.tty_before));
        EXPECT_TRUE(same_modes(v.line_attrs(), v.line_before));
    }
}

// Flow control holds the line (here XON/XOFF: a pseudo-terminal has no CTS
// to hold low). Keys typed meanwhile do not block the program; the message
// names flow control; what goes out after the host lets go keeps the order
// in which it was typed; the exit is not held by a stalled reset string.
TEST(ExitFaults, LineHeldByFlowControl)
{
    Config c;
    c.conf.push_back("pu xonxoff Yes");
    c.conf.push_back("pu rtscts No");
    Velotra v(c);
    ASSERT_TRUE(v.ready());
    v.modem.clear();
    v.host("\023");
    v.quiet(200ms);
    v.type("abc");
    ASSERT_TRUE(v.wait_screen("The line is not taking output - likely flow control (XON/XOFF)")) << v.screen->text();
    v.host("still here");
    EXPECT_TRUE(v.wait_screen("still here")) << v.screen->text();

    v.host("\021");
    v.quiet(200ms);
    v.type("XY");
    EXPECT_TRUE(v.wait_modem("XY", 3000ms)) << v.modem;
    v.quiet(300ms);
    EXPECT_TRUE(v.modem == "XY" || v.modem == "abcXY") << v.modem;

    v.host("\023");
    v.quiet(200ms);
    v.type("\001x");
    ASSERT_TRUE(v.wait_exit(8000ms)) << v.screen->text();
    EXPECT_EQ(v.status, 0) << v.err();
    EXPECT_TRUE(once(v.shown, "The line is not taking output"));
    EXPECT_FALSE(tst::file_exists(v.lockfile()));
    EXPECT_TRUE(same_modes(v.tty_now(), v.tty_before));
    EXPECT_TRUE(same_modes(v.line_attrs(), v.line_before));
}

} // namespace
