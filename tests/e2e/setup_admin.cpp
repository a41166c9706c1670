// The setup menus (-s) run by the administrator: keys typed on the user's
// terminal, the rendered screen read back, the files a save writes checked
// line for line and read back by a second run.
#include "terminal_harness.h"

#include <sys/stat.h>

using namespace e2e;

namespace {

// The top menu keeps its highlight where the last item was chosen.
struct Top {
    Velotra &v;
    int cur = 0;
    // Opens item n (1..9) and waits for text of what it shows.
    void open(int n, const std::string &expect)
    {
        std::string keys;
        for (; cur < n - 1; cur++)
            keys += "j";
        for (; cur > n - 1; cur--)
            keys += "k";
        v.type(keys + "\r");
        EXPECT_TRUE(v.wait_screen(expect)) << "item " << n << "\n" << v.screen->text();
    }
};

// Types keys and waits until the screen shows text.
void step(Velotra &v, const std::string &keys, const std::string &expect)
{
    v.type(keys);
    EXPECT_TRUE(v.wait_screen(expect)) << "after " << keys.size() << " keys\n" << v.screen->text();
}

// Waits until text is no longer on the screen.
void gone(Velotra &v, const std::string &text)
{
    EXPECT_TRUE(v.pump([&] { return v.screen->text().find(text) == std::string::npos; })) << v.screen->text();
}

// Leaves a sub-menu with Esc and waits for the top menu alone.
void back(Velotra &v, const std::string &gone)
{
    v.type("\033");
    EXPECT_TRUE(v.pump([&] {
        std::string t = v.screen->text();
        return t.find(gone) == std::string::npos && t.find("Exit from Velotra") != std::string::npos;
    })) << v.screen->text();
}

Config admin()
{
    Config c;
    c.as_root = true;
    c.args = {"-s"};
    return c;
}

std::string lib_file(Velotra &v, const std::string &name) { return v.dir.file("lib") + "/" + name; }

} // namespace

// Paths, serial line, modem and screen settings edited, saved as the global
// file, and read back by the next run.
TEST(SetupAdmin, EditsSaveTheGlobalFileAndTheNextRunReadsThem)
{
    if (!tst::is_root())
        GTEST_SKIP() << "the administrator is root";
    std::string port, lock;
    {
        Velotra v(admin());
        port = v.line.slave_path;
        lock = v.lockdir;
        ASSERT_TRUE(v.wait_screen("Exit from Velotra")) << v.screen->text() << v.err();
        Top top{v};

        top.open(1, "Download directory");
        // Over-long: the field takes 63 characters and refuses the rest.
        step(v, "A" + std::string(70, 'd') + "\r", "Download directory : " + std::string(44, 'd'));
        step(v, "E/bin/k\r", "Kermit program : /bin/k ");
        back(v, "Download directory");

        top.open(3, "Baud/Par/Bits");
        // Keys that name no item change nothing.
        v.type("Z9");
        step(v, "E", "Comm Parameters");
        step(v, "dp\r", "Baud/Par/Bits      : 9600 7E1");
        step(v, "F", "Hardware Flow Control : No ");
        back(v, "Baud/Par/Bits");

        top.open(4, "Modem and dialing parameter setup");
        step(v, "M60\r", "Dial time ........... 60");
        step(v, "P", "Auto baud detect .... Yes");
        step(v, "JNONE\r\r\rNO ANSWER\r", "NO ANSWER");
        back(v, "Dial time");

        top.open(5, "Screen and keyboard");
        step(v, "Kabc\r", "History Buffer Size    : 0 ");
        step(v, "\033", "You have changed the history buffer size.");
        v.type("x");
        ASSERT_TRUE(v.pump([&] { return v.screen->text().find("Command key is") == std::string::npos; }));

        top.open(6, "Configuration saved");
        gone(v, "Configuration saved");
        top.open(9, "");
        ASSERT_TRUE(v.wait_exit());
        EXPECT_EQ(v.status, 0) << v.err();
        EXPECT_EQ(v.modem, "") << "the port is not opened by the setup menus alone";
        EXPECT_FALSE(tst::file_exists(v.lockfile()));

        std::string want = conf_line("pr", "port", port) + conf_line("pr", "lock", lock) + conf_line("pu", "baudrate", "9600") +
                           conf_line("pu", "bits", "7") + conf_line("pu", "parity", "E") + conf_line("pr", "kermit", "/bin/k") +
                           conf_line("pu", "minit", "AT&F^M") + conf_line("pu", "mreset", "ATZ^M") +
                           conf_line("pu", "mnocon1", "NONE") + conf_line("pu", "mnocon2", "BUSY") +
                           conf_line("pu", "mnocon3", "NO DIALTONE") + conf_line("pu", "mnocon4", "NO ANSWER") +
                           conf_line("pu", "mdialtime", "60") + conf_line("pu", "mautobaud", "Yes") +
                           conf_line("pu", "downdir", std::string(63, 'd')) + conf_line("pu", "rtscts", "No ") +
                           conf_line("pu", "histlines", "0");
        EXPECT_EQ(tst::read_file(lib_file(v, "velorc.dfl")), want);

        // The second run reads what was saved.
        std::string saved = tst::read_file(lib_file(v, "velorc.dfl"));
        Config c = admin();
        c.before_start = [&](Velotra &w) { tst::write_file(lib_file(w, "velorc.dfl"), saved); };
        Velotra again(c);
        ASSERT_TRUE(again.wait_screen("Exit from Velotra")) << again.err();
        Top t2{again};
        t2.open(3, "Baud/Par/Bits      : 9600 7E1");
        EXPECT_TRUE(again.wait_screen("Hardware Flow Control : No "));
        back(again, "Baud/Par/Bits");
        t2.open(4, "NONE                  BUSY");
        EXPECT_TRUE(again.wait_screen("NO DIALTONE           NO ANSWER"));
        back(again, "Dial time");
        t2.open(9, "");
        ASSERT_TRUE(again.wait_exit());
        EXPECT_EQ(again.status, 0);
    }
}

// "Save setup as.." makes a new global file (a "/" in the name cannot reach
// another directory); item 6 keeps its old label but saves there from then
// on; Esc in the top menu goes on into terminal mode on the new settings.
TEST(SetupAdmin, SaveAsNamesTheFileThatLaterSavesWrite)
{
    if (!tst::is_root())
        GTEST_SKIP() << "the administrator is root";
    Velotra v(admin());
    ASSERT_TRUE(v.wait_screen("Exit from Velotra")) << v.err();
    std::string dfl_before = tst::read_file(lib_file(v, "velorc.dfl"));
    Top top{v};

    top.open(7, "Give name to save this configuration?");
    step(v, "lab/one\r", "Configuration saved");
    gone(v, "Configuration saved");
    std::string saved = lib_file(v, "velorc.lab_one");
    ASSERT_TRUE(tst::file_exists(saved));
    EXPECT_EQ(tst::read_file(saved), conf_line("pr", "port", v.line.slave_path) + conf_line("pr", "lock", v.lockdir) +
                                         conf_line("pu", "minit", "AT&F^M") + conf_line("pu", "mreset", "ATZ^M"));

    // Esc at the name prompt saves nothing.
    top.open(7, "Give name to save this configuration?");
    v.type("\033");
    ASSERT_TRUE(v.pump([&] { return v.screen->text().find("Give name") == std::string::npos; }));

    top.open(3, "Software Flow Control : No");
    step(v, "G", "Software Flow Control : Yes");
    back(v, "Software Flow Control");
    EXPECT_TRUE(v.screen->text().find("Save setup as dfl") != std::string::npos) << v.screen->text();
    top.open(6, "Configuration saved");
    gone(v, "Configuration saved");
    EXPECT_NE(tst::read_file(saved).find(conf_line("pu", "xonxoff", "Yes")), std::string::npos);
    EXPECT_EQ(tst::read_file(lib_file(v, "velorc.dfl")), dfl_before);
    EXPECT_FALSE(tst::file_exists(lib_file(v, "lab")));

    // Esc: terminal mode follows, with the line as set up.
    v.type("\033");
    ASSERT_TRUE(v.ready()) << v.screen->text() << v.err();
    EXPECT_TRUE(v.line_attrs().c_iflag & IXON) << "software flow control chosen in the menu";
    v.type("\001x");
    ASSERT_TRUE(v.wait_exit());
    EXPECT_EQ(v.status, 0);
}

// Leaving the menus for terminal mode when another program holds the port:
// the screen is given back before the message, which the user then sees on
// an ordinary terminal; nothing is left locked or changed.
TEST(SetupAdmin, BusyPortAfterTheMenusGivesTheTerminalBackFirst)
{
    if (!tst::is_root())
        GTEST_SKIP() << "the administrator is root";
    Config c = admin();
    std::string held = std::to_string(getpid()) + "\n";
    c.before_start = [&](Velotra &w) { tst::write_file(w.lockfile(), held, 0644); };
    Velotra v(c);
    ASSERT_TRUE(v.wait_screen("Exit from Velotra")) << v.err();
    v.type("\033");
    ASSERT_TRUE(v.wait_exit());
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.err(), "Quorx is busy now, try back later!\nheld by process " + std::to_string(getpid()) + "\n");
    EXPECT_EQ(v.screen->text().find("Exit from Velotra"), std::string::npos) << v.screen->text();
    EXPECT_TRUE(same_modes(v.tty_now(), v.tty_before));
    EXPECT_EQ(tst::read_file(v.lockfile()), held);
    EXPECT_EQ(v.modem, "");
}

// Protocol entries, the download string and the macro editor; the macros file
// is written beside the configuration and both come back in the next run.
TEST(SetupAdmin, ProtocolsAndMacrosAreSavedAndReadBack)
{
    if (!tst::is_root())
        GTEST_SKIP() << "the administrator is root";
    Velotra v(admin());
    ASSERT_TRUE(v.wait_screen("Exit from Velotra")) << v.err();
    Top top{v};

    top.open(2, "Need name Up/Down FullScr IO-Red.");
    // Deleting entry A keeps its program; editing it again starts afresh.
    step(v, " ", "Delete which protocol?");
    step(v, "a", "A    -");
    EXPECT_TRUE(v.wait_screen("Change which setting? (SPACE to delete)"));
    v.type("A");
    v.quiet(200ms);
    // Name, program, then the four letters: N for "needs a name", Return on the others.
    step(v, "mine\r/bin/mine\rn\r\r\r\r",
         "A  mine       /bin/mine                        N       U       N       Y");
    step(v, "M\r", "activates...  ");
    back(v, "Need name");

    top.open(5, "Screen and keyboard");
    step(v, "M", "F1 to F10 Macros");
    step(v, "1hello^M\r", " 1 : hello^M");
    // Visiting an entry and leaving it with Esc still counts as a change.
    v.type("3");
    v.quiet(200ms);
    v.type("\033");
    v.quiet(300ms);
    std::string longmac(80, 'm');
    step(v, "A" + longmac + "\r", " A : " + std::string(67, 'm') + " ");
    v.type("\033");
    gone(v, "F1 to F10 Macros");
    back(v, "Command key is");

    top.open(6, "Configuration saved");
    EXPECT_TRUE(v.wait_screen("Macros saved")) << v.screen->text();
    gone(v, "Macros saved");
    std::string home = v.dir.file("home");
    EXPECT_EQ(tst::read_file(home + "/.macros"),
              conf_line("pu", "pmac1", "hello^M") + conf_line("pu", "pmac3", "") + conf_line("pu", "pmac10", longmac));
    std::string conf = tst::read_file(lib_file(v, "velorc.dfl"));
    EXPECT_NE(conf.find(conf_line("pu", "pname1", "NUNYmine")), std::string::npos) << conf;
    EXPECT_NE(conf.find(conf_line("pu", "pprog1", "/bin/mine")), std::string::npos) << conf;
    EXPECT_NE(conf.find(conf_line("pu", "zauto", " ")), std::string::npos) << conf;

    // Saving again without an edit leaves the macros file alone.
    // Judged once the program has ended, so a late write cannot slip by.
    tst::write_file(home + "/.macros", "pu pmac1            other\n");
    size_t from = v.shown.size();
    top.open(6, "Configuration saved");
    gone(v, "Configuration saved");
    top.open(9, "");
    ASSERT_TRUE(v.wait_exit());
    EXPECT_EQ(v.shown.find("Macros saved", from), std::string::npos);
    EXPECT_EQ(tst::read_file(home + "/.macros"), "pu pmac1            other\n");

    // Next run: the files come back.
    std::string savedconf = conf;
    Config c = admin();
    c.macros = conf_line("pu", "pmac1", "hello^M") + conf_line("pu", "pmac10", longmac);
    c.before_start = [&](Velotra &w) { tst::write_file(lib_file(w, "velorc.dfl"), savedconf); };
    Velotra again(c);
    ASSERT_TRUE(again.wait_screen("Exit from Velotra")) << again.err();
    Top t2{again};
    t2.open(2, "A  mine       /bin/mine");
    back(again, "Need name");
    t2.open(5, "Screen and keyboard");
    step(again, "M", " 1 : hello^M");
    EXPECT_TRUE(again.wait_screen(" A : " + std::string(67, 'm')));
    again.type("\033");
    gone(again, "F1 to F10");
    back(again, "Command key is");
    t2.open(9, "");
    ASSERT_TRUE(again.wait_exit());
    EXPECT_EQ(again.status, 0);
}

// The command key, Backspace and the colour checks of the screen menu, and
// the command key then used in terminal mode.
TEST(SetupAdmin, ScreenMenuKeysAndColourChecks)
{
    if (!tst::is_root())
        GTEST_SKIP() << "the administrator is root";
    Velotra v(admin());
    ASSERT_TRUE(v.wait_screen("Exit from Velotra")) << v.err();
    Top top{v};
    top.open(5, "Screen and keyboard");

    step(v, "A", "Press new command key:");
    step(v, " ", "Command key is         : Meta-8th bit");
    step(v, "A", "Press new command key:");
    step(v, "\002", "Command key is         : ^B ");
    step(v, "B", "Backspace key sends    : BS ");
    step(v, "B", "Backspace key sends    : DEL");

    // Without colour the menu is WHITE on BLACK: one step makes it BLACK on BLACK.
    step(v, "E", "Foreground Color (menu): BLACK ");
    step(v, "\033", "Menu foreground == background color, change!");
    gone(v, "Menu foreground == background color");
    EXPECT_TRUE(v.screen->text().find("Command key is") != std::string::npos) << "left the menu";
    step(v, "E", "Foreground Color (menu): RED ");
    step(v, "G", "Foreground Color (term): BLACK ");
    step(v, "\033", "Terminal foreground == background color, change!");
    gone(v, "Terminal foreground == background color");
    EXPECT_TRUE(v.screen->text().find("Command key is") != std::string::npos) << "left the menu";
    step(v, "GGG", "Foreground Color (term): YELLOW ");
    v.type("\033");
    ASSERT_TRUE(v.pump([&] { return v.screen->text().find("Command key is") == std::string::npos; }));

    top.open(6, "Configuration saved");
    gone(v, "Configuration saved");
    std::string conf = tst::read_file(lib_file(v, "velorc.dfl"));
    for (auto &l : {conf_line("pu", "escape-key", "^B          "), conf_line("pu", "mfcolor", "RED"),
                    conf_line("pu", "tfcolor", "YELLOW")})
        EXPECT_NE(conf.find(l), std::string::npos) << l << "in\n" << conf;
    // Backspace went there and back: marked changed, stored at its default.
    EXPECT_NE(conf.find(conf_line("pu", "backspace", "DEL")), std::string::npos) << conf;

    // Terminal mode takes Ctrl-B as the command key; Ctrl-A goes to the line.
    v.type("\033");
    ASSERT_TRUE(v.ready()) << v.screen->text() << v.err();
    v.type("\001");
    EXPECT_TRUE(v.wait_modem("\001"));
    v.type("\002x");
    ASSERT_TRUE(v.wait_exit());
    EXPECT_EQ(v.status, 0);
}
