// The dialing directory screen driven by keys, as a user sees it on an 80x25
// terminal, and what it leaves in ~/.dialdir and sends to the modem.
#include "script_support.h"
#include "support/linespeed2.h"

using namespace e2e;

namespace {

// On 80x25 the list rows are screen rows 3..18, the menu bar is row 22 and
// its items start at column 16, eight columns each.
constexpr int FIRST_ROW = 3, LAST_ROW = 18, MENU_ROW = 22;
int menu_col(int k) { return 16 + 8 * k + 3; }

// Gets to the screen the way a user does: -d with a name nothing matches,
// then Yes.
void open_screen(Velotra &v)
{
    ASSERT_TRUE(v.wait_screen("Enter dialdir?")) << v.screen->text() << v.err();
    v.type("\r");
    ASSERT_TRUE(v.wait_screen("Escape to exit, Space to tag")) << v.screen->text();
    // The screen may arrive in more than one read: wait for its last parts,
    // the menu bar and the highlight, before anyone looks at it.
    ASSERT_TRUE(v.pump([&] {
        return v.screen->row(MENU_ROW).find("Manual") != std::string::npos && v.screen->reverse_at(FIRST_ROW, 10);
    })) << v.screen->text();
}

// The list row carrying the highlight bar (0 = first list row), -1 for none.
int bar_row(Velotra &v)
{
    int found = -1;
    for (int y = FIRST_ROW; y <= LAST_ROW; y++)
        if (v.screen->reverse_at(y, 10))
            found = found < 0 ? y - FIRST_ROW : -2;
    return found;
}

bool bar_at(Velotra &v, int row)
{
    return v.pump([&] { return bar_row(v) == row; });
}

std::string list_row(Velotra &v, int row)
{
    return v.screen->row(FIRST_ROW + row);
}

// Leaves the screen with Escape and waits for terminal mode.
void leave(Velotra &v)
{
    v.type("\033");
    ASSERT_TRUE(v.pump([&] { return v.screen->text().find("Dialing Directory") == std::string::npos; }))
        << v.screen->text();
    ASSERT_TRUE(terminal_works(v));
}

TEST(DirScreen, ShowsTheListAndMovesTheBarAndTheMenu)
{
    std::vector<Entry> es = numbered(5);
    es[1].speed = "2400";
    es[1].parity = "E";
    es[1].bits = "7";
    es[1].term = 3;
    es[1].script = "login.scr";
    Velotra v(dial_config(es, {"-d", "zzz"}));
    std::string path;
    open_screen(v);
    path = dialdir_path(v);
    ino_t before = inode(path);

    EXPECT_NE(v.screen->row(2).find("     Name               Number       Line Format Terminal Script"),
              std::string::npos);
    EXPECT_EQ(list_row(v, 0).substr(3, 75),
              "  1   E1               5550001          Curr 8N1    VT102                  ");
    EXPECT_EQ(list_row(v, 1).substr(3, 75),
              "  2   E2               5550002          2400 7E1    ANSI   login.scr       ");
    EXPECT_NE(v.screen->row(19).find("( Escape to exit, Space to tag )"), std::string::npos);
    EXPECT_NE(v.screen->row(MENU_ROW).find("Dial    Find    Add     Edit   Remove  Manual"),
              std::string::npos);
    EXPECT_TRUE(bar_at(v, 0));

    // Down and up, not past either end; capitals do nothing.
    v.type("jjj");
    EXPECT_TRUE(bar_at(v, 3));
    v.type("k");
    EXPECT_TRUE(bar_at(v, 2));
    v.type("JKD");
    v.quiet();
    EXPECT_EQ(bar_row(v), 2);
    v.type("jjjjjj");
    EXPECT_TRUE(bar_at(v, 4));
    v.type("kkkkkkkk");
    EXPECT_TRUE(bar_at(v, 0));

    // Page down on a list shorter than the window: the bar goes to the last
    // entry and nothing scrolls.
    v.type("\006");
    EXPECT_TRUE(bar_at(v, 4));
    EXPECT_EQ(list_row(v, 0).substr(3, 8), "  1   E1");

    // The selected menu item is the one drawn without reverse video; it
    // wraps from Dial to Manual and back.
    auto selected = [&](int k) {
        return v.pump([&] {
            for (int i = 0; i < 6; i++)
                if (v.screen->reverse_at(MENU_ROW, menu_col(i)) == (i == k))
                    return false;
            return true;
        });
    };
    EXPECT_TRUE(selected(0));
    v.type("l");
    EXPECT_TRUE(selected(1));
    v.type("hh");
    EXPECT_TRUE(selected(5));
    v.type("l");
    EXPECT_TRUE(selected(0));

    // Nothing changed: the file is not written.
    leave(v);
    EXPECT_EQ(inode(path), before);
    EXPECT_EQ(v.modem.find("ATDT"), std::string::npos);
}

TEST(DirScreen, ScrollsPagesAndFinds)
{
    Velotra v(dial_config(numbered(40), {"-d", "zzz"}));
    open_screen(v);

    // Sixteen rows show; moving below the last one scrolls by one.
    EXPECT_EQ(list_row(v, 15).substr(3, 9), " 16   E16");
    v.type(std::string(16, 'j'));
    EXPECT_TRUE(v.pump([&] { return list_row(v, 0).substr(3, 8) == "  2   E2"; })) << v.screen->text();
    EXPECT_TRUE(bar_at(v, 15));
    EXPECT_EQ(list_row(v, 15).substr(3, 9), " 17   E17");

    // Pages: down by sixteen, then down to the end (first visible 24), up.
    v.type("\006");
    EXPECT_TRUE(v.pump([&] { return list_row(v, 0).substr(3, 9) == " 18   E18"; })) << v.screen->text();
    EXPECT_TRUE(bar_at(v, 0));
    v.type("\006");
    EXPECT_TRUE(v.pump([&] { return list_row(v, 0).substr(3, 9) == " 25   E25"; })) << v.screen->text();
    EXPECT_EQ(list_row(v, 15).substr(3, 9), " 40   E40");
    v.type("\006");
    EXPECT_TRUE(bar_at(v, 15));
    v.type("\002");
    EXPECT_TRUE(v.pump([&] { return list_row(v, 0).substr(3, 9) == "  9   E9 "; })) << v.screen->text();
    EXPECT_TRUE(bar_at(v, 0));
    v.type("\002\002");
    EXPECT_TRUE(v.pump([&] { return list_row(v, 0).substr(3, 8) == "  1   E1"; })) << v.screen->text();

    // Find an entry off screen: the list centres it.
    v.type("f");
    ASSERT_TRUE(v.wait_screen("Find an entry"));
    v.type("E33\r");
    EXPECT_TRUE(v.pump([&] { return list_row(v, 0).substr(3, 9) == " 25   E25"; })) << v.screen->text();
    EXPECT_TRUE(bar_at(v, 8));
    EXPECT_EQ(list_row(v, 8).substr(3, 9), " 33   E33");

    // Nothing matches: the bell, and the bar stays. The prompt offers the
    // last text again.
    v.type("f");
    ASSERT_TRUE(v.wait_screen("> E33"));
    size_t shown = v.shown.size();
    v.type("nomatch\r");
    EXPECT_TRUE(v.pump([&] { return v.shown.find('\a', shown) != std::string::npos; })) << v.shown.substr(shown);
    v.quiet();
    EXPECT_EQ(bar_row(v), 8);
    leave(v);
}

TEST(DirScreen, DialsTheFirstTaggedEntry)
{
    Velotra v(dial_config(numbered(3), {"-d", "zzz"}));
    open_screen(v);
    // Space tags and moves on; on the last entry it stays there.
    v.type("j  ");
    EXPECT_TRUE(bar_at(v, 2));
    // The second Space leaves the bar where it is: wait for its mark.
    EXPECT_TRUE(v.pump([&] { return list_row(v, 1)[7] != ' ' && list_row(v, 2)[7] != ' '; }))
        << v.screen->text();
    EXPECT_EQ(list_row(v, 0)[7], ' ');
    v.type("kk");
    EXPECT_TRUE(bar_at(v, 0));
    v.type("d");
    ASSERT_TRUE(answer(v, "5550002")) << v.modem;
    EXPECT_EQ(v.modem.find("ATDT5550001"), std::string::npos);
    ASSERT_TRUE(v.wait_screen("CONNECT 9600"));
    EXPECT_TRUE(terminal_works(v));
}

TEST(DirScreen, ManualNumberIsDialledWithoutWritingUnchangedFile)
{
    Velotra v(dial_config(numbered(2), {"-d", "zzz"}));
    open_screen(v);
    ino_t before = inode(dialdir_path(v));
    v.type("m");
    ASSERT_TRUE(v.wait_screen("Enter number"));
    v.type("0123456\r");
    ASSERT_TRUE(answer(v, "0123456")) << v.modem;
    ASSERT_TRUE(v.wait_screen("CONNECT 9600"));
    EXPECT_TRUE(terminal_works(v));
    EXPECT_EQ(inode(dialdir_path(v)), before);
}

// Add, remove and edit, each ended with Escape: the file holds the result.
struct EditCase {
    const char *what;
    int entries;
    std::string keys;
    std::string wait_for;       // screen text before Escape
    std::string names;          // entry names in the file afterwards
};

TEST(DirScreen, ChangesAreWrittenOnEscape)
{
    const EditCase cases[] = {
        // Add on entry 3 of 5: a blank entry 4, highlighted; 4 and 5 move on.
        {"add", 5, "jja", "  6   E5", "E1,E2,E3,,E4,E5"},
        // Remove the middle entry (Yes is the first choice).
        {"remove middle", 3, "jr\r", "  2   E3", "E1,E3"},
        // Remove the last entry: the bar goes up, the row is cleared.
        {"remove last", 3, "jjr\r", "", "E1,E2"},
        // Remove the only entry: one blank entry remains.
        {"remove only", 1, "r\r", "", ""},
        // Answering No removes nothing, yet the file is left alone.
        {"remove no", 2, "rl\r", "", "E1,E2"},
        // The editor left at once still counts as a change.
        {"edit", 2, "e\033", "", "E1,E2"},
    };
    for (const EditCase &c : cases) {
        SCOPED_TRACE(c.what);
        Velotra v(dial_config(numbered(c.entries), {"-d", "zzz"}));
        open_screen(v);
        ino_t before = inode(dialdir_path(v));
        v.type(c.keys);
        if (!c.wait_for.empty()) {
            EXPECT_TRUE(v.wait_screen(c.wait_for)) << v.screen->text();
        }
        v.quiet();
        std::string what = c.what;
        // Each waits for the row it wants; the bar and the rows are drawn
        // in separate steps.
        auto row_is = [&](int row, size_t from, const std::string &want) {
            EXPECT_TRUE(v.pump([&] { return list_row(v, row).substr(from, want.size()) == want; }))
                << list_row(v, row);
        };
        if (what == "add") {
            EXPECT_TRUE(bar_at(v, 3));
            row_is(3, 3, "  4                                     Curr ");
        }
        if (what == "remove last") {
            EXPECT_TRUE(bar_at(v, 1));
            row_is(2, 3, std::string(20, ' '));
        }
        if (what == "remove only") {
            row_is(0, 3, "  1                                     Curr 8N1    VT102 ");
        }
        leave(v);
        std::vector<Entry> after = read_dialdir(dialdir_path(v));
        EXPECT_EQ(names(after), c.names);
        if (what == "remove no")
            EXPECT_EQ(inode(dialdir_path(v)), before);
        else
            EXPECT_NE(inode(dialdir_path(v)), before);
        if (what == "remove only") {
            ASSERT_EQ(after.size(), 1u);
            EXPECT_EQ(after[0].speed, "Curr");
            EXPECT_EQ(after[0].term, 1);
            EXPECT_EQ(after[0].number, "");
        }
    }
}

TEST(DirScreen, EntryEditorChangesEverySettingAndMasksThePassword)
{
    std::vector<Entry> es = numbered(1);
    es[0].user = "guest";
    es[0].pass = "secret";
    Velotra v(dial_config(es, {"-d", "zzz"}));
    open_screen(v);
    v.type("e");
    ASSERT_TRUE(v.wait_screen("Change which setting?")) << v.screen->text();
    std::string s = v.screen->text();
    EXPECT_NE(s.find(" G -  Password            : ****** "), std::string::npos) << s;
    EXPECT_NE(s.find(" F -  Username            : guest"), std::string::npos) << s;
    EXPECT_NE(s.find(" H -  Terminal Emulation  : VT102"), std::string::npos) << s;
    EXPECT_NE(s.find(" I -  Backspace key sends : Delete"), std::string::npos) << s;
    EXPECT_NE(s.find(" J -  Line Settings       : Curr 8N1"), std::string::npos) << s;

    // Name: typing replaces the old text.
    v.type("a");
    v.quiet(200ms);
    v.type("Renamed\r");
    ASSERT_TRUE(v.wait_screen(": Renamed")) << v.screen->text();
    // Password: stars while typing, never the text.
    v.type("g");
    v.quiet(200ms);
    v.type("hunt");
    ASSERT_TRUE(v.wait_screen(": ****  ")) << v.screen->text();
    v.type("er2\b\r");
    ASSERT_TRUE(v.wait_screen(": ******  ")) << v.screen->text();
    // Escape in the password editor keeps the password it had.
    v.type("g");
    v.quiet(200ms);
    v.type("x");
    ASSERT_TRUE(v.wait_screen(": *  ")) << v.screen->text();
    v.type("\033");
    ASSERT_TRUE(v.wait_screen(": ****** ")) << v.screen->text();
    // Emulation alternates VT102 / ANSI, and Backspace follows it.
    v.type("h");
    ASSERT_TRUE(v.wait_screen("Emulation  : ANSI")) << v.screen->text();
    EXPECT_TRUE(v.wait_screen("sends : Backspace")) << v.screen->text();
    v.type("H");
    ASSERT_TRUE(v.wait_screen("Emulation  : VT102")) << v.screen->text();
    EXPECT_TRUE(v.wait_screen("sends : Delete   ")) << v.screen->text();
    v.type("hi");   // ANSI, then Backspace toggled back to Delete
    ASSERT_TRUE(v.wait_screen("Emulation  : ANSI")) << v.screen->text();
    EXPECT_TRUE(v.wait_screen("sends : Delete")) << v.screen->text();
    // Capital D like small d; dial string counts 1, 2, 3, 1.
    v.type("D");
    ASSERT_TRUE(v.wait_screen("echo          : Yes")) << v.screen->text();
    v.type("ccc");
    v.quiet();
    v.type("c");
    ASSERT_TRUE(v.wait_screen("string #       : 2")) << v.screen->text();
    // Line settings through the communication parameters dialog.
    v.type("j");
    ASSERT_TRUE(v.wait_screen("Comm Parameters")) << v.screen->text();
    v.type("pc\r");
    ASSERT_TRUE(v.wait_screen("Line Settings       : 2400 7E1  ")) << v.screen->text();
    v.type("\r");
    EXPECT_TRUE(v.pump([&] { return list_row(v, 0).find("Renamed") != std::string::npos; }))
        << v.screen->text();
    leave(v);

    std::vector<Entry> after = read_dialdir(dialdir_path(v));
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].name, "Renamed");
    EXPECT_EQ(after[0].pass, "hunter");
    EXPECT_EQ(after[0].term, 3);
    EXPECT_EQ(after[0].flags, 3);    // local echo, Backspace sends DEL
    EXPECT_EQ(after[0].dial_string, 1);
    EXPECT_EQ(after[0].speed, "2400");
    EXPECT_EQ(after[0].bits + after[0].parity, "7E");
    // Neither password ever reached the user's terminal.
    EXPECT_EQ(v.shown.find("secret"), std::string::npos);
    EXPECT_EQ(v.shown.find("hunter"), std::string::npos);
}

// -d by number, by name, and the question when nothing matches.
TEST(DirScreen, DialOneByNumberOrName)
{
    std::vector<Entry> es = numbered(3);
    es[0].name = "alpha";
    es[1].name = "b0x";
    es[2].name = "gamma";
    struct Row {
        const char *arg;
        const char *number;   // dialled, or null
    } rows[] = {
        {"2", "5550002"},
        {"gam", "5550003"},
        {"0", "5550002"},     // 0 is no entry number: names containing "0"
        {"7", nullptr},
        {"Gamma", nullptr},   // names compare with case
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.arg);
        Velotra v(dial_config(es, {"-d", r.arg}));
        if (r.number) {
            ASSERT_TRUE(answer(v, r.number)) << v.modem << v.screen->text();
            ASSERT_TRUE(v.wait_screen("CONNECT 9600"));
        } else {
            ASSERT_TRUE(v.wait_screen(std::string("Entry \"") + r.arg + "\" not found. Enter dialdir?"))
                << v.screen->text();
            v.type("l\r");   // No
        }
        EXPECT_TRUE(terminal_works(v));
        if (!r.number) {
            EXPECT_EQ(v.modem.find("ATDT"), std::string::npos);
        }
    }
}

// The entry's line settings, emulation, echo and Backspace code are in force
// when it is dialled, and the speed the modem reports after it.
TEST(DirScreen, DiallingAppliesTheEntrysSettings)
{
    std::vector<Entry> es = numbered(1);
    es[0].speed = "2400";
    es[0].parity = "E";
    es[0].bits = "7";
    es[0].term = 3;
    es[0].flags = 1;   // local echo, Backspace sends BS
    Velotra v(dial_config(es, {"-d", "1"}, {"pu mautobaud Yes"}));
    ASSERT_TRUE(v.wait_modem("ATDT5550001\r")) << v.modem;
    // (A pseudo-terminal keeps eight data bits and no parity whatever it is
    // told; the status line shows the framing in force.)
    EXPECT_EQ(v.line_speed(), B2400);
    EXPECT_TRUE(v.wait_screen("2400 7E1")) << v.screen->text();
    v.host("\r\nCONNECT 1200\r\n");
    ASSERT_TRUE(v.wait_screen("CONNECT 1200"));
    ASSERT_TRUE(v.pump([&] { return v.line_speed() == B1200; })) << v.line_speed();
    ASSERT_TRUE(v.wait_screen("1200 7E1")) << v.screen->text();
    EXPECT_NE(v.screen->text().find("ANSI"), std::string::npos) << v.screen->text();

    // Local echo: the typed text shows without the host echoing it.
    ASSERT_TRUE(v.wait_terminal_mode());
    size_t sent = v.modem.size();
    v.type("xyz\b");
    ASSERT_TRUE(v.wait_modem("xyz\b")) << v.modem.substr(sent);
    EXPECT_TRUE(v.wait_screen("xyz"));
}

// Speeds of six and seven digits fit the row; dialling sets the entry's
// speed and then the one the modem reports, whatever their codes.
TEST(DirScreen, SpeedsBeyond115200)
{
    std::vector<Entry> es = numbered(2);
    es[0].speed = "1500000";
    es[1].speed = "115200";
    Velotra v(dial_config(es, {"-d", "zzz"}, {"pu mautobaud Yes"}));
    open_screen(v);
    EXPECT_EQ(list_row(v, 0).substr(3, 75),
              "  1   E1               5550001         1500000 8N1  VT102                  ");
    EXPECT_EQ(list_row(v, 1).substr(3, 75),
              "  2   E2               5550002         115200 8N1   VT102                  ");
    EXPECT_EQ(list_row(v, 2).substr(3, 75), std::string(75, ' ')) << "nothing wrapped";

    // A modem session keeps to the table of speeds: an entry's or a
    // modem's speed outside it leaves the line's speed as it was.
    long before = tst::termios2_speed(v.line.master);
    v.type("\r");
    ASSERT_TRUE(v.wait_modem("ATDT5550001\r")) << v.modem;
    EXPECT_EQ(tst::termios2_speed(v.line.master), before);
    v.host("\r\nCONNECT 250000\r\n");
    v.quiet(1000ms);
    EXPECT_EQ(tst::termios2_speed(v.line.master), before);
}

} // namespace

namespace {

// On the smallest screen the program accepts, the windows reach past its
// edges; every key still works and the program ends normally.
TEST(DirScreen, SmallestScreen)
{
    Config c = dial_config(numbered(4), {"-d", "zzz"});
    c.rows = 10;
    c.cols = 40;
    Velotra v(c);
    ASSERT_TRUE(v.wait_screen("not found. Enter dialdir")) << v.screen->text() << v.err();
    v.type("\r");
    ASSERT_TRUE(v.wait_screen("Dialing")) << v.screen->text();
    v.type("jjj\006\002 ja");
    v.quiet();
    v.type("e");
    v.quiet();
    v.type("gpw\rhj");
    v.quiet();
    v.type("\r\r");   // leave the dialog, then the editor
    v.quiet();
    v.type("fE3\r");
    v.quiet();
    v.type("r\r");
    v.quiet();
    v.type("\033");
    ASSERT_TRUE(terminal_works(v)) << v.screen->text();
    v.type("\001x");
    ASSERT_TRUE(v.wait_exit());
    EXPECT_EQ(v.status, 0) << v.err();
    EXPECT_EQ(names(read_dialdir(dialdir_path(v))), "E1,E2,E4,");
}

} // namespace

// A save that fails leaves the file exactly as it was and the session going:
// under a 1 KiB file-size limit (no death by SIGXFSZ, no temporary file left)
// and with a directory file the user has made read-only.
TEST(DirScreen, FailedSavesKeepTheFileAndTheSession)
{
    struct Case {
        const char *what;
        bool limit;
        const char *msg;
    } cases[] = {
        {"file-size limit", true, "Error writing ~/.dialdir!"},
        {"read-only file", false, "Can't write to ~/.dialdir"},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.what);
        // Six entries and one added: more than 1 KiB to write.
        Config c = dial_config(numbered(6), {"-d", "zzz"});
        if (k.limit) {
            c.args.insert(c.args.begin(), {"--fsize=1024", c.program});
            c.program = "/usr/bin/prlimit";
        } else {
            c.also_before_start([](Velotra &v) { ASSERT_EQ(chmod(dialdir_path(v).c_str(), 0400), 0); });
        }
        Velotra v(c);
        open_screen(v);
        std::string before = tst::read_file(dialdir_path(v));
        v.type("a");
        v.quiet();
        v.type("\033");
        EXPECT_TRUE(v.wait_screen(k.msg)) << v.screen->text();
        ASSERT_TRUE(v.pump([&] { return v.screen->text().find("Dialing Directory") == std::string::npos; }))
            << v.screen->text();
        EXPECT_TRUE(terminal_works(v));
        EXPECT_EQ(tst::read_file(dialdir_path(v)), before);
        tst::RunOpts o;
        o.program = "/bin/ls";
        o.args = {"-A", v.dir.file("home")};
        EXPECT_EQ(tst::run(o).out, ".dialdir\n");
        v.type("\001x");
        ASSERT_TRUE(v.wait_exit());
        EXPECT_EQ(v.status, 0) << v.err();
    }
}
