// Session commands in terminal mode, as a user at a board sees them: the
// help window, scrollback, hex view, local echo, the maps and the log
// toggle; a modem session without --commands keeps only "x".
#include "terminal_harness.h"

#include <cstdio>
#include <set>

#include "core/maps.h"

using namespace e2e;

namespace {

Config device(std::vector<std::string> more = {})
{
    Config c;
    c.args = {"--device", "{line}"};
    c.args.insert(c.args.end(), more.begin(), more.end());
    return c;
}

// A direct session logging to log, in a directory the user may write.
Config logged(const tst::TempDir &logdir, const std::string &log)
{
    Config c = device({"--log", log});
    std::string d = logdir.path;
    c.before_start = [d](Velotra &w) {
        if (chown(d.c_str(), w.run_uid, static_cast<gid_t>(-1)) != 0)
            ADD_FAILURE() << "chown";
    };
    return c;
}

bool session_up(Velotra &v) { return v.wait_screen("OFFLINE") && v.wait_terminal_mode(); }

std::string status_row(Velotra &v) { return v.screen->row(v.screen->rows - 1); }

bool wait_status(Velotra &v, const std::string &text)
{
    return v.pump([&] { return status_row(v).find(text) != std::string::npos; });
}

std::string trimmed(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

TEST(SessionCommands, HelpWindowListsTheCommandsAndAnyKeyClosesIt)
{
    Velotra v(device());
    ASSERT_TRUE(session_up(v)) << v.screen->text() << v.err();
    v.host("before help\r\n");
    ASSERT_TRUE(v.wait_screen("before help"));

    for (const char *open : {"\001z", "\001Z"}) {
        v.type(open);
        // Its last line: the whole window is on the screen.
        ASSERT_TRUE(v.wait_screen("Any key closes this window")) << v.screen->text();
        std::string t = v.screen->text();
        for (const char *line : {"scrollback", "send a BREAK", "DTR up or down", "RTS up or down", "local echo",
                                 "hex view", "input map", "session log", "send a file", "receive a file",
                                 "end the session"})
            EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;
        // The toggles with their state.
        EXPECT_NE(t.find("local echo"), std::string::npos);
        EXPECT_NE(t.find("no --log"), std::string::npos) << t;

        // Host output arrives beneath the window and is there once it closes.
        v.host("while help\r\n");
        v.quiet(300ms);
        EXPECT_EQ(v.screen->text().find("while help"), std::string::npos);
        v.type(" ");
        ASSERT_TRUE(v.pump([&] {
            std::string s = v.screen->text();
            return s.find("Session commands") == std::string::npos && s.find("while help") != std::string::npos;
        })) << v.screen->text();
        v.host("\033[H\033[2J");
        ASSERT_TRUE(v.pump([&] { return v.screen->text().find("while help") == std::string::npos; }));
    }
    EXPECT_EQ(v.modem, "") << "the key that closed the window stays off the line";
    v.type("\001x");
    ASSERT_TRUE(v.wait_exit());
    EXPECT_EQ(v.status, 0);
}

// 300 numbered lines at full speed: frames are skipped, yet the history
// holds every line; the viewer reaches line 1, searches, and gives back a
// live screen equal to what the host drew, including what came meanwhile.
TEST(SessionCommands, ScrollbackHoldsEveryLineAndTheSessionGoesOnBeneath)
{
    tst::TempDir logdir("velotra-sb");
    std::string log = logdir.file("session.log");
    Velotra v(logged(logdir, log));
    ASSERT_TRUE(session_up(v)) << v.screen->text() << v.err();

    std::string stream;
    for (int i = 1; i <= 300; i++) {
        char b[32];
        std::snprintf(b, sizeof b, "line %04d\r\n", i);
        stream += b;
    }
    v.host(stream);
    ASSERT_TRUE(v.wait_screen("line 0300"));
    // Most of them went by undrawn, and the status line says how many.
    EXPECT_TRUE(wait_status(v, "skipped")) << status_row(v);

    v.type("\001b");
    ASSERT_TRUE(wait_status(v, "back 0/")) << status_row(v);
    v.type("\033OH");   // Home
    ASSERT_TRUE(v.pump([&] { return trimmed(v.screen->row(0)) == "line 0001"; })) << v.screen->text();

    // Page by page to the end: every line, in order.
    std::vector<int> seen;
    for (int page = 0; page < 20; page++) {
        for (int y = 0; y < 24; y++) {
            int n = 0;
            if (std::sscanf(v.screen->row(y).c_str(), "line %d", &n) == 1 && (seen.empty() || n > seen.back()))
                seen.push_back(n);
        }
        if (!seen.empty() && seen.back() == 300)
            break;
        std::string top = v.screen->row(0);
        v.type("\033[6~");   // PgDn
        v.pump([&] { return v.screen->row(0) != top; }, 2000ms);
    }
    ASSERT_EQ(seen.size(), 300u);
    for (int i = 0; i < 300; i++)
        ASSERT_EQ(seen[i], i + 1);

    // Search backwards; n finds the next one up.
    v.type("/line 0042\r");
    EXPECT_TRUE(v.pump([&] { return trimmed(v.screen->row(0)) == "line 0042"; })) << v.screen->text();
    v.type("\033OH/line 001\r");
    EXPECT_TRUE(v.pump([&] { return trimmed(v.screen->row(0)) == "line 0019"; })) << v.screen->text();
    v.type("n");
    EXPECT_TRUE(v.pump([&] { return trimmed(v.screen->row(0)) == "line 0018"; })) << v.screen->text();

    // The host goes on while the viewer is open; nothing of it shows yet.
    std::string more;
    for (int i = 1; i <= 30; i++) {
        char b[32];
        std::snprintf(b, sizeof b, "during %02d\r\n", i);
        more += b;
    }
    v.host(more);
    stream += more;
    v.quiet(500ms);
    EXPECT_EQ(v.screen->text().find("during"), std::string::npos);

    v.type("q");
    ASSERT_TRUE(v.wait_screen("during 30")) << v.screen->text();
    EXPECT_TRUE(v.pump([&] { return status_row(v).find("back") == std::string::npos; }));
    // The live screen is what the host drew: libvterm's rendering of the
    // whole stream in a window of the same size.
    Screen oracle(24, 80);
    oracle.feed(stream);
    for (int y = 0; y < 24; y++)
        EXPECT_EQ(v.screen->row(y), oracle.row(y)) << "row " << y;

    v.type("\001x");
    ASSERT_TRUE(v.wait_exit());
    EXPECT_EQ(v.status, 0);
    std::string logged = tst::read_file(log);
    EXPECT_EQ(logged, stream);
}

TEST(SessionCommands, HexViewShowsAllByteValues)
{
    Velotra v(device());
    ASSERT_TRUE(session_up(v)) << v.screen->text() << v.err();
    v.host("text first");
    ASSERT_TRUE(v.wait_screen("text first"));
    v.type("\001h");
    ASSERT_TRUE(wait_status(v, "hex")) << status_row(v);

    std::string all;
    for (int b = 0; b < 256; b++)
        all += static_cast<char>(b);
    v.host(all);
    ASSERT_TRUE(v.wait_screen("f0 f1 f2 f3")) << v.screen->text();
    v.quiet(200ms);
    int first = -1;
    for (int y = 0; y < 24 && first < 0; y++)
        if (v.screen->row(y).rfind("00 01 02", 0) == 0)
            first = y;
    ASSERT_GE(first, 1) << v.screen->text();
    EXPECT_EQ(trimmed(v.screen->row(first - 1)), "text first");
    ASSERT_LE(first + 16, 24);
    for (int r = 0; r < 16; r++) {
        std::string want;
        std::string chars;
        for (int i = 0; i < 16; i++) {
            int b = r * 16 + i;
            char pair[4];
            std::snprintf(pair, sizeof pair, "%02x", b);
            want += (i ? " " : "") + std::string(pair);
            chars += b >= 0x20 && b < 0x7f ? static_cast<char>(b) : '.';
        }
        want += "  " + chars;
        EXPECT_EQ(trimmed(v.screen->row(first + r)), trimmed(want)) << "row " << r;
    }

    // Off again: the emulator takes the bytes as before.
    v.type("\001h");
    ASSERT_TRUE(wait_status(v, "hex off")) << status_row(v);
    v.host("\r\n\033[1mback\033[m to text\r\n");
    EXPECT_TRUE(v.wait_screen("back to text")) << v.screen->text();
    v.type("\001x");
    ASSERT_TRUE(v.wait_exit());
}

TEST(SessionCommands, LocalEchoShowsWhatIsTyped)
{
    Velotra v(device());
    ASSERT_TRUE(session_up(v)) << v.screen->text() << v.err();
    // Keys are typed only once terminal mode has the keyboard again: typed
    // while the modes switch, the line discipline may hold them back.
    v.type("\001e");
    ASSERT_TRUE(wait_status(v, "echo on")) << status_row(v);
    ASSERT_TRUE(v.wait_terminal_mode());
    v.type("hello");
    EXPECT_TRUE(v.wait_modem("hello"));
    EXPECT_TRUE(v.wait_screen("hello"));
    v.type("\001e");
    ASSERT_TRUE(wait_status(v, "echo off")) << status_row(v);
    ASSERT_TRUE(v.wait_terminal_mode());
    v.type("zz");
    EXPECT_TRUE(v.wait_modem("hellozz"));
    v.quiet(300ms);
    EXPECT_EQ(v.screen->text().find("zz"), std::string::npos);
    v.type("\001x");
    ASSERT_TRUE(v.wait_exit());
}

TEST(SessionCommands, MapsOnReceivedBytes)
{
    struct Case {
        std::vector<std::string> args;
        bool by_key;      // switched on with the command instead
        std::string host, row0, row1;
    } cases[] = {
        {{}, false, "ab\ncd", "ab", "  cd"},
        {{"--map-in", "lfcrlf"}, false, "ab\ncd", "ab", "cd"},
        {{}, true, "ab\ncd", "ab", "cd"},   // the first input map of the command
        {{"--map-in", "crcrlf"}, false, "ab\rcd", "ab", "cd"},
        {{"--map-in", "crlf"}, false, "ab\rcd", "ab", "  cd"},
        {{}, false, "ab\rcd", "cd!", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host + (c.args.empty() ? "" : " " + c.args[1]) + (c.by_key ? " by key" : ""));
        Velotra v(device(c.args));
        ASSERT_TRUE(session_up(v)) << v.screen->text() << v.err();
        if (c.by_key) {
            v.type("\001m");
            ASSERT_TRUE(wait_status(v, "lfcrlf")) << status_row(v);
        }
        v.host(c.host + "!");
        ASSERT_TRUE(v.wait_screen("d!"));
        EXPECT_EQ(trimmed(v.screen->row(0)), c.row0);
        EXPECT_EQ(trimmed(v.screen->row(1)), c.row1.empty() ? "" : c.row1 + "!");
        v.type("\001x");
        ASSERT_TRUE(v.wait_exit());
    }
}

TEST(SessionCommands, MapsOnTypedKeys)
{
    const std::string keys = "\r\n\x7f\b.";
    std::string plain;
    {
        Velotra v(device());
        ASSERT_TRUE(session_up(v)) << v.err();
        v.type(keys);
        ASSERT_TRUE(v.wait_modem("."));
        plain = v.modem;
        v.type("\001x");
        ASSERT_TRUE(v.wait_exit());
    }
    for (const char *map : {"lfcrlf", "crcrlf", "crlf", "del2bs", "bs2del"}) {
        SCOPED_TRACE(map);
        int bits = 0;
        ASSERT_EQ(map_parse(map, &bits), 0);
        std::string want(2 * plain.size(), '\0');
        want.resize(map_apply(bits, plain.data(), plain.size(), want.data()));
        Velotra v(device({"--map-out", map}));
        ASSERT_TRUE(session_up(v)) << v.err();
        v.type(keys);
        ASSERT_TRUE(v.wait_modem("."));
        EXPECT_EQ(v.modem, want);
        v.type("\001x");
        ASSERT_TRUE(v.wait_exit());
    }
}

TEST(SessionCommands, LogCanBeSwitchedOffAndOn)
{
    tst::TempDir logdir("velotra-log");
    std::string log = logdir.file("session.log");
    Velotra v(logged(logdir, log));
    ASSERT_TRUE(session_up(v)) << v.err();
    v.host("first\r\n");
    ASSERT_TRUE(v.wait_screen("first"));
    v.type("\001l");
    ASSERT_TRUE(wait_status(v, "log off")) << status_row(v);
    v.host("unlogged\r\n");
    ASSERT_TRUE(v.wait_screen("unlogged"));
    v.type("\001L");
    ASSERT_TRUE(wait_status(v, "log on")) << status_row(v);
    v.host("second\r\n");
    ASSERT_TRUE(v.wait_screen("second"));
    v.type("\001x");
    ASSERT_TRUE(v.wait_exit());
    EXPECT_EQ(tst::read_file(log), "first\r\nsecond\r\n");
}

// A modem session keeps the restricted terminal: after the command key only
// x does something, unless --commands asks for the rest.
TEST(SessionCommands, ModemSessionWithoutCommandsIgnoresThem)
{
    Velotra v;
    ASSERT_TRUE(v.ready()) << v.screen->text() << v.err();
    v.host("modem text\r\n");
    ASSERT_TRUE(v.wait_screen("modem text"));
    v.quiet(200ms);
    const std::string before = v.screen->text();
    const size_t sent = v.modem.size();
    for (const char *k : {"\001z", "\001b", "\001k", "\001h", "\001e", "\001d"}) {
        v.type(k);
        v.quiet(300ms);
        EXPECT_EQ(v.screen->text(), before) << k;
    }
    EXPECT_NE(status_row(v).find("Velotra 1.71 1995"), std::string::npos) << status_row(v);
    // Terminal mode goes on: typed keys reach the line, no echo.
    v.type("abc");
    ASSERT_TRUE(v.wait_modem("abc"));
    EXPECT_EQ(v.modem.substr(sent), "abc");
    v.quiet(200ms);
    EXPECT_EQ(v.screen->text(), before);
    v.type("\001x");
    ASSERT_TRUE(v.wait_exit());

    Config c;
    c.args = {"--commands"};
    Velotra w(c);
    ASSERT_TRUE(w.ready()) << w.screen->text() << w.err();
    w.type("\001z");
    EXPECT_TRUE(w.wait_screen("Session commands")) << w.screen->text();
    w.type("q");
    w.type("\001x");
    ASSERT_TRUE(w.wait_exit());
}

} // namespace
