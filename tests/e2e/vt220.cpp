// The VT220 emulation and the line drawing of every session, end to end:
// what today's full-screen programs sent to a terminal of 80x24 (recorded
// with tests/e2e/fixtures/hostapps/record.py, which runs dialog, vim and
// less in a pty under the TERM named and keeps their output) goes down the
// line to the real binary, and the user's screen (libvterm fed velotra's
// output) must show what libvterm shows from the same host bytes directly.
#include "terminal_harness.h"
#include "tmux_support.h"

#include <fstream>
#include <iterator>

using namespace e2e;

namespace {

std::string fixture(const std::string &name)
{
    std::ifstream in(std::string(SOURCE_DIR) + "/tests/e2e/fixtures/hostapps/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The host's screen: libvterm as the terminal the program was recorded on,
// with its alternate screen.
struct HostScreen {
    Screen s{24, 80, true};
    explicit HostScreen(const std::string &bytes)
    {
        vterm_screen_enable_altscreen(s.scr, 1);
        s.feed(bytes);
    }
};

// Rows 0-23 of velotra's screen (the terminal window above the status
// line) must read as the host's screen, the cursor standing where the
// host's stands, and reversed cells where the host has them.
void expect_same(Velotra &v, const Screen &host, const std::string &what)
{
    v.pump([&] {
        for (int y = 0; y < 24; y++)
            if (v.screen->row(y) != host.row(y))
                return false;
        VTermPos a = v.screen->cursor(), b = host.cursor();
        return a.row == b.row && a.col == b.col;
    });
    for (int y = 0; y < 24; y++) {
        EXPECT_EQ(v.screen->row(y), host.row(y)) << what << ", row " << y;
        for (int x = 0; x < 80; x++)
            if (v.screen->reverse_at(y, x) != host.reverse_at(y, x)) {
                ADD_FAILURE() << what << ": reverse differs at row " << y << ", column " << x;
                break;
            }
    }
    EXPECT_EQ(v.screen->cursor().row, host.cursor().row) << what;
    EXPECT_EQ(v.screen->cursor().col, host.cursor().col) << what;
}

// A direct session (VT220 by default) on a UTF-8 terminal of 80x25.
Config direct_config()
{
    Config c;
    c.args = {"--device", "{line}"};
    c.utf8 = true;
    c.env = {"LC_ALL=C.UTF-8"};
    return c;
}

// A modem session as specified (VT102), its screen read as UTF-8 so that
// line drawing shows as the characters drawn.
Config modem_config()
{
    Config c;
    c.args = {"-o"};
    c.utf8 = true;
    return c;
}

// The program's output before and after the keys that end it, on a main
// screen that has text on it (the alternate screen must give it back).
void run_program(Velotra &v, const std::string &name)
{
    const std::string before = "\033[2J\033[Hmain screen text\r\n";
    std::string start = fixture(name + ".start"), end = fixture(name + ".end");
    v.host(before + start);
    expect_same(v, HostScreen(before + start).s, name + " running");
    v.host(end);
    expect_same(v, HostScreen(before + start + end).s, name + " ended");
}

class HostProgram : public ::testing::TestWithParam<const char *> {};

TEST_P(HostProgram, ScreenAsTheProgramDrewIt)
{
    Velotra v(direct_config());
    ASSERT_TRUE(v.wait_screen("OFFLINE") && v.wait_terminal_mode()) << v.screen->text() << v.err();
    EXPECT_NE(v.screen->row(24).find("VT220"), std::string::npos) << v.screen->row(24);
    run_program(v, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Recorded, HostProgram,
                         ::testing::Values("dialog-vt102", "dialog-vt220", "dialog-xterm", "vim-vt220",
                                           "vim-xterm", "less-vt220", "less-xterm"),
                         [](const auto &info) {
                             std::string n = info.param;
                             for (char &c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

// The line drawing and the whole reading of control sequences hold in a
// modem session under the VT102 too.
TEST(Vt102Session, DialogBoxesAreDrawn)
{
    Velotra v(modem_config());
    ASSERT_TRUE(v.ready()) << v.screen->text() << v.err();
    EXPECT_NE(v.screen->row(24).find("VT102"), std::string::npos) << v.screen->row(24);
    run_program(v, "dialog-vt102");
}

TEST(Vt102Session, PrivateSequenceWithSeveralParametersLeavesNothing)
{
    Velotra v(modem_config());
    ASSERT_TRUE(v.ready()) << v.screen->text() << v.err();
    v.host("\033[2J\033[Hbefore\033[?1006;1000l|\033[?1000;1002;1006;1015h|\033[>4;2m|\033[2 q|after");
    ASSERT_TRUE(v.wait_screen("after")) << v.screen->text();
    EXPECT_EQ(v.screen->row(0).substr(0, 16), "before||||after ");
    // Nothing of the xterm sequence turned into a rendition either.
    VTermScreenCell cell;
    vterm_screen_get_cell(v.screen->scr, VTermPos{0, 12}, &cell);
    EXPECT_FALSE(cell.attrs.underline);
}

TEST(Emulation, ChosenOnTheCommandLine)
{
    Config c = direct_config();
    c.args.push_back("--emulation");
    c.args.push_back("vt102");
    Velotra v(c);
    ASSERT_TRUE(v.wait_screen("OFFLINE") && v.wait_terminal_mode()) << v.screen->text() << v.err();
    EXPECT_NE(v.screen->row(24).find("VT102"), std::string::npos) << v.screen->row(24);
    // The VT102's keys: Page Up is ESC [ 6 ~; a VT220 sends ESC [ 5 ~.
    v.type("\033[5~");
    EXPECT_TRUE(v.wait_modem("\033[6~")) << v.modem;
}

TEST(Emulation, Vt220KeysAndAnswers)
{
    Velotra v(direct_config());
    ASSERT_TRUE(v.wait_screen("OFFLINE") && v.wait_terminal_mode()) << v.screen->text() << v.err();
    v.type("\033[5~\033[6~\033OH");
    EXPECT_TRUE(v.wait_modem("\033[5~\033[6~\033[1~")) << v.modem;
    v.host("\033[c");
    EXPECT_TRUE(v.wait_modem("\033[?62;22c")) << v.modem;
}

// Pasted text is marked for a host that asked, the terminal being asked to
// mark it only then; it reaches a host that did not ask as plain text.
TEST(Emulation, BracketedPaste)
{
    Velotra v(direct_config());
    ASSERT_TRUE(v.wait_screen("OFFLINE") && v.wait_terminal_mode()) << v.screen->text() << v.err();
    v.type("\033[200~one\033[201~");
    ASSERT_TRUE(v.wait_modem("one")) << v.modem;
    EXPECT_EQ(v.modem.find("\033[20"), std::string::npos);
    EXPECT_EQ(v.shown.find("\033[?2004h"), std::string::npos);

    v.host("\033[?2004h");
    ASSERT_TRUE(v.pump([&] { return v.shown.find("\033[?2004h") != std::string::npos; }));
    v.type("\033[200~two\033[201~");
    EXPECT_TRUE(v.wait_modem("\033[200~two\033[201~")) << v.modem;

    v.host("\033[?2004l");
    ASSERT_TRUE(v.pump([&] { return v.shown.find("\033[?2004l") != std::string::npos; }));
    v.type("\033[200~three\033[201~");
    ASSERT_TRUE(v.wait_modem("three")) << v.modem;
    EXPECT_EQ(v.modem.find("\033[200~three"), std::string::npos);
}

TEST(Emulation, BadValueIsRefused)
{
    auto r = tst::run_velotra({"--emulation", "vt52"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("vt220, vt102, ansi or minix"), std::string::npos) << r.err;
}

// The same host bytes in a real terminal: tmux shows what libvterm shows.
TEST(Vt220Tmux, DialogAsLibvtermShowsIt)
{
    if (access("/usr/bin/tmux", X_OK) != 0)
        GTEST_SKIP() << "tmux is not installed";
    TmuxDevice dev("velotra-tmux-vt220");
    tst::Pty &line = dev.line;
    Tmux t("velotra-vt220-" + std::to_string(getpid()));
    t.env = {{"LC_ALL", "C.UTF-8"}};
    std::string run = dev.command() + "; sleep 60";
    auto r = t.cmd({"new-session", "-d", "-s", "demo", "-x", "80", "-y", "25", run});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(t.wait_for("OFFLINE", 15000ms)) << t.pane();
    std::string bytes = fixture("dialog-xterm.start");
    line.send(bytes);
    HostScreen hs(bytes);
    const Screen &host = hs.s;
    auto trimmed = [](std::string s) {
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    };
    std::string want;
    for (int y = 0; y < 24; y++)
        want += trimmed(host.row(y)) + "\n";
    std::string got;
    auto end = Clock::now() + 15000ms;
    while (Clock::now() < end) {
        std::istringstream in(t.pane());
        got.clear();
        std::string l;
        for (int y = 0; y < 24 && std::getline(in, l); y++)
            got += trimmed(l) + "\n";
        if (got == want)
            break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(got, want);
    t.keys({"C-a", "x"});
}

} // namespace
