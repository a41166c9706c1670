// Signals, window-size changes, and the ways out when the line or the user's
// terminal goes away.
#include "terminal_harness.h"

using namespace e2e;

namespace {

constexpr char CTRL_A = '\001';

TEST(TerminalSignals, TermHangsUpResetsRestoresAndExitsOne)
{
    Config c;
    // Hang up with a string so the hang-up is visible on the line.
    c.conf.push_back("pu mdropdtr No");
    c.conf.push_back("pu mhangup ATH^M");
    Velotra v(c);
    ASSERT_TRUE(v.ready());
    v.modem.clear();
    ASSERT_TRUE(tst::file_exists(v.lockfile()));

    kill(v.pid, SIGTERM);
    EXPECT_TRUE(v.wait_screen("Killed by signal 15 !", 4000ms)) << v.screen->text();
    ASSERT_TRUE(v.wait_exit(10000ms));
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.modem, "ATH\rATZ\r");
    EXPECT_EQ(v.err(), "\n");
    EXPECT_FALSE(tst::file_exists(v.lockfile()));
    EXPECT_TRUE(same_modes(v.tty_now(), v.tty_before));
    EXPECT_TRUE(same_modes(v.line_attrs(), v.line_before));
}

// A second fatal signal during the orderly exit ends the program at once,
// with the terminal given back and the lock freed.
TEST(TerminalSignals, SecondFatalSignalEndsAtOnce)
{
    for (int second : {SIGTERM, SIGUSR1}) {
        SCOPED_TRACE(second);
        Config c;
        c.conf.push_back("pu mdropdtr No");
        c.conf.push_back("pu mhangup ATH^M");
        Velotra v(c);
        ASSERT_TRUE(v.ready());
        v.modem.clear();
        kill(v.pid, SIGTERM);
        ASSERT_TRUE(v.wait_screen("Killed by signal 15 !", 4000ms));
        kill(v.pid, second);
        ASSERT_TRUE(v.wait_exit(5000ms));
        EXPECT_EQ(v.status, 1);
        EXPECT_EQ(v.modem, "") << "the exit ran on after the second signal";
        EXPECT_TRUE(same_modes(v.tty_now(), v.tty_before));
        EXPECT_FALSE(tst::file_exists(v.lockfile()));
    }
}

TEST(TerminalSignals, HupIntAndQuitHaveNoEffect)
{
    Velotra v;
    ASSERT_TRUE(v.ready());
    for (int sig : {SIGHUP, SIGINT, SIGQUIT}) {
        kill(v.pid, sig);
        v.host(std::string("alive") + std::to_string(sig) + "\r\n");
        ASSERT_TRUE(v.wait_screen("alive" + std::to_string(sig))) << "after signal " << sig;
    }
    // The interrupt and quit keys are plain bytes for the host.
    v.modem.clear();
    v.type("\003\034");
    ASSERT_TRUE(v.wait_modem("\003\034", 3000ms));
    v.type(std::string(1, CTRL_A) + "x");
    ASSERT_TRUE(v.wait_exit());
    EXPECT_EQ(v.status, 0);
}

TEST(TerminalSignals, SuspendGivesTheTerminalBackAndContinueRepaintsExactly)
{
    Velotra v;
    ASSERT_TRUE(v.ready());
    v.host("\033[2J\033[3;5Hfirst line\r\n\033[7msecond\033[m line\033[10;20H");
    // The host's last move puts the cursor on row 10, column 20.
    ASSERT_TRUE(v.pump([&] {
        VTermPos p = v.screen->cursor();
        return v.screen->text().find("second line") != std::string::npos && p.row == 9 && p.col == 19;
    })) << v.screen->text();
    std::string before = v.screen->text();
    VTermPos cur = v.screen->cursor();
    bool rev = v.screen->reverse_at(3, 0);
    ASSERT_TRUE(rev);

    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        size_t shown_from = v.shown.size();
        kill(v.pid, SIGTSTP);
        ASSERT_TRUE(v.pump([&] { return v.state() == 'T'; })) << v.state();
        // Stopped: all it wrote before stopping is on its way to us.
        EXPECT_TRUE(v.pump([&] {
            return v.shown.find("Suspended. Type \"fg\" to resume.", shown_from) != std::string::npos &&
                   v.screen->text().find("first line") == std::string::npos;
        })) << v.screen->text();
        EXPECT_TRUE(same_modes(v.tty_now(), v.tty_before));

        kill(v.pid, SIGCONT);
        // The repaint may arrive in several reads: wait for all of it.
        EXPECT_TRUE(v.pump([&] {
            VTermPos p = v.screen->cursor();
            return v.screen->text() == before && p.row == cur.row && p.col == cur.col;
        })) << v.screen->text();
        EXPECT_EQ(v.screen->text(), before);
        EXPECT_EQ(v.screen->cursor().row, cur.row);
        EXPECT_EQ(v.screen->cursor().col, cur.col);
        EXPECT_TRUE(v.screen->reverse_at(3, 0));
        ASSERT_TRUE(v.wait_terminal_mode());
    }
    // Still in terminal mode proper: Ctrl-S and Ctrl-Q reach the host rather
    // than stopping the user's terminal.
    v.modem.clear();
    v.type("\023z\021");
    ASSERT_TRUE(v.wait_modem("\023z\021", 3000ms)) << v.modem;
    v.type(std::string(1, CTRL_A) + "x");
    ASSERT_TRUE(v.wait_exit());
    EXPECT_EQ(v.status, 0);
}

// Signals while callin runs at the end, the screen already given back: a
// suspension just stops and continues the program, a SIGTERM ends it, and
// callin runs once either way; the terminal keeps the user's modes.
TEST(TerminalSignals, SignalsWhileCallinRunsAtTheEnd)
{
    for (int sig : {SIGTSTP, SIGTERM}) {
        SCOPED_TRACE(sig);
        tst::TempDir d("vc", 0777);
        std::string log = d.file("log");
        Config c;
        c.conf.push_back("pr callin echo ran >> " + log + "; sleep 1");
        Velotra v(c);
        ASSERT_TRUE(v.ready()) << v.err();
        v.type(std::string(1, CTRL_A) + "x");
        ASSERT_TRUE(v.pump([&] { return tst::file_exists(log); }, 5000ms));
        kill(v.pid, sig);
        if (sig == SIGTSTP) {
            EXPECT_TRUE(v.pump([&] { return v.state() == 'T'; }, 2000ms)) << v.state();
            kill(v.pid, SIGCONT);
        }
        ASSERT_TRUE(v.wait_exit());
        EXPECT_EQ(v.status, sig == SIGTSTP ? 0 : 1) << v.err();
        EXPECT_EQ(tst::read_file(log), "ran\n");
        EXPECT_TRUE(same_modes(v.tty_now(), v.tty_before));
    }
}

TEST(TerminalSignals, WindowSizeChangeRebuildsWindowsKeepingTheCursor)
{
    Velotra v;
    ASSERT_TRUE(v.ready());
    v.host("\033[6;11Habc");
    ASSERT_TRUE(v.wait_screen("abc"));

    v.tty.set_size(30, 100);       // the kernel tells velotra with SIGWINCH
    v.screen->resize(30, 100);
    // The status line moves to the new bottom row and is drawn at full width.
    ASSERT_TRUE(v.pump([&] { return v.screen->row(29).find("Offline") != std::string::npos; }, 4000ms))
        << v.screen->text();
    // The screen is cleared for the new size; the cursor stays where it was.
    v.host("X\033[30;1Hbottom?");
    ASSERT_TRUE(v.wait_screen("bottom?")) << v.screen->text();
    EXPECT_EQ(v.screen->row(5).substr(13, 1), "X") << v.screen->text();
    // The terminal window ends above the status line.
    EXPECT_NE(v.screen->row(28).find("bottom?"), std::string::npos) << v.screen->text();
    // Still in terminal mode proper: Ctrl-S and Ctrl-Q reach the host.
    v.modem.clear();
    v.type("\023z\021");
    ASSERT_TRUE(v.wait_modem("\023z\021", 3000ms)) << v.modem;

    v.type(std::string(1, CTRL_A) + "x");
    ASSERT_TRUE(v.wait_exit());
    EXPECT_EQ(v.status, 0);
}

// The line goes away (the far end closes): the user is told once, the
// program does not spin, and the command key still ends it in order.
TEST(TerminalSignals, LostLineIsReportedOnceWithoutSpinning)
{
    Velotra v;
    ASSERT_TRUE(v.ready());
    close(v.line.master);
    v.line.master = -1;
    ASSERT_TRUE(v.wait_screen("Lost the serial line", 4000ms)) << v.screen->text();
    // The message box closes after its two seconds.
    ASSERT_TRUE(v.pump([&] { return v.screen->text().find("Lost the serial line") == std::string::npos; }, 5000ms));

    long t0 = v.cpu_ticks();
    v.quiet(1500ms);
    long used = v.cpu_ticks() - t0;
    EXPECT_LT(used, 30) << "ticks of processor time in 1.5 s while idle";
    EXPECT_EQ(v.screen->text().find("Lost the serial line"), std::string::npos) << "told more than once";

    ASSERT_TRUE(v.wait_terminal_mode());
    v.type(std::string(1, CTRL_A) + "x");
    ASSERT_TRUE(v.wait_exit());
    EXPECT_EQ(v.status, 0);
    EXPECT_FALSE(tst::file_exists(v.lockfile()));
}

// The user's terminal goes away: the program leaves in order (reset string,
// lock removed) with status 1 instead of spinning with the line held.
TEST(TerminalSignals, LostTerminalLeavesInOrder)
{
    Velotra v;
    ASSERT_TRUE(v.ready());
    expect_orderly_exit_on_hangup(v);
}

// The screen can no longer be written (here standard output is a pipe whose
// reader goes away): the program leaves in order, as when the keyboard goes.
TEST(TerminalSignals, UnwritableTerminalLeavesInOrder)
{
    Config c;
    c.stdout_pipe = true;
    Velotra v(c);
    ASSERT_TRUE(v.ready());
    v.modem.clear();
    close(v.out_pipe);
    v.out_pipe = -1;
    v.host("more output for a screen nobody reads\r\n");
    ASSERT_TRUE(v.wait_exit(10000ms)) << v.state();
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.modem, "ATZ\r");
    EXPECT_FALSE(tst::file_exists(v.lockfile()));
    EXPECT_TRUE(same_modes(v.tty_now(), v.tty_before));
}

} // namespace
