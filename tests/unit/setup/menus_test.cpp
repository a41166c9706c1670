// The setup menus driven with keys the way a user drives them: the menu runs
// in a child process on a pty, the test types on the master and reads the
// screen through an independent terminal emulator; the child reports the
// parameters and program state the menu left behind.
#include "support/pty_child.h"
#include "support/run.h"
#include "support/vterm_screen.h"

#include "config/macros.h"
#include "config/params.h"
#include "menus/setup.h"
#include "core/options.h"
#include "core/status.h"
#include "base/util.h"
#include "serial/inputwait.h"
#include "base/privs.h"
#include "window/dialogs.h"
#include "window/window.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

struct RunSetup {
    int rows = 24, cols = 80;
    uid_t uid = 0;   // real user id the menus see
};

class MenuRun : public tst::PtyChild {
public:
    MenuRun(const RunSetup &s, const std::function<std::string()> &body) : PtyChild(s.rows, s.cols)
    {
        start([&](int out) {
            params_reset();
            real_uid = s.uid;
            werror_wait_ms = 150;
            menu_fg = 7;
            menu_bg = 0;
            tfcolor = 7;
            tbcolor = 0;
            if (win_init(7, 0, 0) < 0)
                _exit(3);
            std::string r = body();
            wflush();
            tst::report_line(out, r);
            _exit(0);
        });
    }

    // Types keys once the screen shows `when`.
    void at(const std::string &when, const std::string &keys)
    {
        EXPECT_TRUE(shows(when)) << when << "\n" << vt_.text();
        type(keys);
    }
    // What the child reported when the menu returned.
    std::string result() { return report(8000); }
};

std::string changed(int idx)
{
    unsigned f = mpars[idx].flags;
    return (f & GLOBAL_CHANGED) && (f & USER_CHANGED) ? "changed" : "unchanged";
}

// The state the screen menu acts on, as "name=value" words.
std::string screen_state()
{
    std::string s = "escape-key=" + std::string(P_ESCAPE_KEY) + "|escape=" + std::to_string(escape) +
                    "|alt=" + std::to_string(alt_override) + "|statusline=" + P_STATUSLINE +
                    "|tempst=" + std::to_string(tempst) + "|sound=" + P_SOUND + "|macenab=" + P_MACENAB +
                    "|histlines=" + P_HISTLINES + "|sfcolor=" + std::to_string(sfcolor) + "/" + P_SFCOLOR +
                    "|sbcolor=" + std::to_string(sbcolor) + "/" + P_SBCOLOR;
    return s;
}

} // namespace

TEST(ScreenMenu, KeysAndWhatTheyLeaveBehind)
{
    struct Case {
        const char *keys;     // typed after the menu is up, before Esc
        int rows;
        const char *want;     // a part of the reported state
        const char *shown;    // text on the menu afterwards
    } cases[] = {
        {"A\033", 24, "escape-key=Escape (Meta)|escape=27|alt=0", "Command key is         : Escape (Meta)"},
        {"A ", 24, "escape-key=Meta-8th bit |escape=128|alt=0", "Command key is         : Meta-8th bit"},
        {"A\002", 24, "escape-key=^B          |escape=2|alt=0", "Command key is         : ^B"},
        {"C", 24, "statusline=disabled|tempst=1", "Status line is         : disabled"},
        {"CC", 24, "statusline=enabled|tempst=1", "Status line is         : enabled "},
        {"CC", 30, "statusline=enabled|tempst=0", "Status line is         : enabled "},
        {"D", 24, "sound=No ", "Alarm sound            : No "},
        {"DD", 24, "sound=Yes", "Alarm sound            : Yes"},
        {"N", 24, "macenab=No ", "Macros enabled         : No "},
        {"II", 24, "sfcolor=1/RED", "Foreground Color (stat): RED "},
        {"J", 24, "sbcolor=1/RED", "Background Color (stat): RED "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        RunSetup s;
        s.rows = c.rows;
        MenuRun m(s, [] {
            alt_override = 1;
            escape = 1;
            tempst = 1;
            sfcolor = 7;
            sbcolor = 0;
            menu_screen();
            return screen_state();
        });
        m.at("Change which setting?", c.keys);
        EXPECT_TRUE(m.shows(c.shown)) << m.vt().text();
        m.type("\033");
        std::string r = m.result();
        EXPECT_NE(r.find(c.want), std::string::npos) << r;
    }
}

// The history size is clamped after the edit; a size different from the one
// in use brings up the restart notice on leaving.
TEST(ScreenMenu, HistorySizeIsClampedAndAChangeIsAnnounced)
{
    struct Case {
        const char *typed;
        const char *stored;
        bool notice;
    } cases[] = {
        {"12\r", "12", true},
        {"99999\r", "5000", true},   // the field takes four digits
        {"-3\r", "0", true},
        {"x\r", "0", true},
        {"\033", "256", false},      // Esc keeps the value
        {"256\r", "256", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        MenuRun m({}, [] {
            menu_screen();
            return std::string(P_HISTLINES) + "|" + changed(PI_HISTLINES);
        });
        m.at("Change which setting?", "K");
        m.type(c.typed);
        EXPECT_TRUE(m.shows(std::string("History Buffer Size    : ") + c.stored + " "));
        m.type("\033");
        if (c.notice) {
            EXPECT_TRUE(m.shows("restart velotra for the change to take effect.")) << m.vt().text();
            m.type(" ");
        }
        // Without the notice the menu returns at once; with one it would
        // still be waiting for its key.
        EXPECT_EQ(m.result(), std::string(c.stored) + "|changed");
    }
}

// Equal colours keep the user in the menu until they differ; the warning is
// readable (white on black) and the menu keeps its own colours afterwards.
TEST(ScreenMenu, EqualMenuColoursCannotBeLeftInPlace)
{
    MenuRun m({}, [] {
        use_color = 1;
        menu_fg = menu_bg = BLUE;
        strlcopy(P_MFCOLOR, "BLUE");
        menu_screen();
        return std::to_string(menu_fg) + "/" + std::to_string(menu_bg) + "/" + P_MFCOLOR;
    });
    m.at("Change which setting?", "\033");
    ASSERT_TRUE(m.shows("Menu foreground == background color, change!"));
    // Find the message's first letter and look at its colours.
    std::string text = m.vt().text();
    size_t at = text.find("Menu foreground ==");
    int row = static_cast<int>(at / (m.vt().cols() + 1)), col = static_cast<int>(at % (m.vt().cols() + 1));
    tst::VCell cell = m.vt().cell(row, col);
    EXPECT_EQ(cell.fg, 7);
    EXPECT_EQ(cell.bg, 0);
    // Still the menu, with its colours; one step on makes them differ.
    m.at("Command key is", "E");
    EXPECT_TRUE(m.shows("Foreground Color (menu): MAGENTA"));
    m.type("\033");
    EXPECT_EQ(m.result(), "5/4/MAGENTA");
}

// A keyboard that goes away closes the menus instead of spinning, even with
// colours that would otherwise keep the user in.
TEST(ScreenMenu, KeyboardGoneClosesTheMenu)
{
    MenuRun m({}, [] {
        menu_fg = menu_bg = BLUE;
        menu_screen();
        return std::string("closed");
    });
    ASSERT_TRUE(m.shows("Change which setting?"));
    m.hang_up();
    EXPECT_EQ(m.result(), "closed");
}

// Private parameters are the administrator's: others get the message and the
// value stays; an edit left with Esc still counts as a change.
TEST(PathsMenu, AccessAndChangeMarks)
{
    for (uid_t uid : {0u, 1000u}) {
        SCOPED_TRACE(uid);
        RunSetup s;
        s.uid = uid;
        MenuRun m(s, [] {
            menu_paths();
            return std::string(P_KERMIT) + "|" + changed(PI_KERMIT) + "|" + P_UPDIR + "|" + changed(PI_UPDIR) +
                   "|" + changed(PI_DOWNDIR);
        });
        m.at("Change which setting?", "E");
        if (uid != 0) {
            EXPECT_TRUE(m.shows("You are not allowed to change this parameter"));
        } else {
            m.type("/opt/k\r");
            EXPECT_TRUE(m.shows("Kermit program : /opt/k "));
        }
        m.type("B/up\r");
        EXPECT_TRUE(m.shows("Upload directory : /up"));
        m.type("A\033");
        m.type("\033");
        std::string r = m.result();
        if (uid != 0)
            EXPECT_EQ(r, "/usr/bin/kermit -l %l -b %b|unchanged|/up|changed|changed");
        else
            EXPECT_EQ(r, "/opt/k|changed|/up|changed|changed");
    }
}

TEST(ModemMenu, RowsTogglesAndFieldLimits)
{
    MenuRun m({}, [] {
        menu_modem();
        return std::string(P_MDIALTIME) + "|" + P_MRETRIES + "|" + P_MAUTOBAUD + "|" + P_MDROPDTR + "|" + P_HASDCD +
               "|" + P_MNOCON3 + "|" + P_MNOCON4 + "|" + changed(PI_MNOCON1) + "|" + std::to_string(dirflush);
    });
    ASSERT_TRUE(m.shows("Modem and dialing parameter setup"));
    // Window at columns 2 to 77: the border is column 1, the inner area starts at 2.
    EXPECT_EQ(m.vt().row(3).substr(2, 40), " A - Init string ......... ~^M~AT S7=45 ");
    EXPECT_EQ(m.vt().row(12).substr(2, 53), " J - No connect strings .. NO CARRIER            BUSY");
    EXPECT_EQ(m.vt().row(13).substr(29, 35), "NO DIALTONE           VOICE        ");
    EXPECT_EQ(m.vt().row(17).substr(2, 64), " M - Dial time ........... 45      P - Auto baud detect .... No ");
    m.type("M12345\r");
    EXPECT_TRUE(m.shows("Dial time ........... 123 "));
    m.type("O\r");
    m.type("PQ");
    EXPECT_TRUE(m.shows("Auto baud detect .... Yes"));
    EXPECT_TRUE(m.shows("Drop DTR to hangup .. No "));
    m.type("J\r\r");
    m.type("LINE IN USE THAT IS LONG\r\r");
    EXPECT_TRUE(m.shows("LINE IN USE THAT IS   VOICE"));
    m.type("R\033");
    EXPECT_EQ(m.result(), "123|10|Yes|No |No |LINE IN USE THAT IS LONG|VOICE|changed|1");
}

// Deleting an entry frees it but keeps its letters and program; editing a
// free entry starts from "YUNY" and no program.
TEST(ProtocolsMenu, DeleteEditAndDownloadString)
{
    MenuRun m({}, [] {
        menu_protocols();
        return std::string(P_PNAME(1)) + "|" + P_PPROG(1) + "|" + changed(PI_PNAME2) + "|" + P_PNAME(2) + "|" +
               P_PPROG(2) + "|" + P_ZAUTO + "|" + changed(PI_ZAUTO);
    });
    m.at("(SPACE to delete)", " ");
    m.at("Delete which protocol?", "b");
    EXPECT_TRUE(m.shows("B    -"));
    // Entry C edited after its deletion.
    m.at("(SPACE to delete)", " c");
    EXPECT_TRUE(m.shows("C    -"));
    m.type("C");
    m.type("new\r\r");   // name; the program stays empty
    m.type("x\r");       // a key no letter takes
    m.type("d\r");       // direction
    m.type("\r\r");
    EXPECT_TRUE(m.shows("C  new                                         Y       D       N       Y"));
    // A key other than a protocol letter leaves the download string as it was.
    m.type("Mq");
    EXPECT_TRUE(m.shows("activates... D"));
    m.type("Mk");
    EXPECT_TRUE(m.shows("activates... K"));
    m.type("\033");
    EXPECT_EQ(m.result(), "YUNY|/usr/bin/sb -vv|changed|YDNYnew||K|changed");
}

// The macro editor: any visit marks the macros changed; long texts are shown
// cut and kept whole.
TEST(MacroEditor, VisitMarksChangedAndLongTextsAreKept)
{
    MenuRun m({}, [] {
        strlcopy(mmacs[4].value, std::string(100, 'z').c_str());
        edit_macros();
        return std::string(P_CHANGED) + "|" + std::to_string(std::strlen(mmacs[4].value)) + "|" +
               std::to_string((mmacs[0].flags & USER_CHANGED) != 0) + "|" + std::to_string((mmacs[1].flags & USER_CHANGED) != 0);
    });
    ASSERT_TRUE(m.shows("F1 to F10 Macros"));
    EXPECT_TRUE(m.shows(" 5 : " + std::string(67, 'z') + " "));
    EXPECT_TRUE(m.shows("(LEGEND: ^M = C-M"));
    m.type("1\033");
    m.type("Q");      // names no macro
    m.type("\033");
    EXPECT_EQ(m.result(), "CHANGED|100|1|0");
}

// A macro holds 256 characters: the editor gives a full one back whole on
// Return, lets a 255-character one grow by one, and refuses a 257th.
TEST(MacroEditor, FullLengthMacroKeepsEveryCharacter)
{
    const std::string end = "\x1bOF";
    struct Case {
        size_t len;
        std::string keys;
        std::string want;
    } cases[] = {
        {256, "\r", std::string(255, 'z') + "e"},
        {255, end + "y\r", std::string(254, 'z') + "ey"},
        {256, end + "y\r", std::string(255, 'z') + "e"},
    };
    for (const Case &c : cases) {
        MenuRun m({}, [&c] {
            std::string v = std::string(c.len - 1, 'z') + "e";
            strlcopy(mmacs[4].value, v.c_str());
            edit_macros();
            return std::string(mmacs[4].value);
        });
        ASSERT_TRUE(m.shows("Change which setting?"));
        m.type("5");
        m.type(c.keys);
        m.type("\033");
        EXPECT_EQ(m.result(), c.want) << c.len << " " << c.keys.size();
    }
}
