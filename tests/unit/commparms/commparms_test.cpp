// The communication parameters dialog as the user sees and works it: the
// choices shown for the port's highest speed, one key per choice, and the
// three texts the caller gets back.
#include "menus/commparms.h"
#include "config/params.h"
#include "serial/sysdep1.h"
#include "unit/dial/screen_keys.h"
#include "window/window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using dialt::UserAtScreen;

namespace {

// Screen position of the dialog's inner area.
constexpr int TOP = 4, LEFT = 21, RIGHT = 60;

int max_speed;
int fake_max() { return max_speed; }

std::string rtrim(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

std::string dlg_row(const std::string &shot, int r) { return rtrim(UserAtScreen::cut(shot, TOP + r, LEFT, RIGHT)); }

class CommParms : public ::testing::Test {
protected:
    std::unique_ptr<UserAtScreen> user;
    char speed[8], bits[8], parity[8];

    void SetUp() override
    {
        params_reset();
        user = std::make_unique<UserAtScreen>();
        ASSERT_TRUE(user->ok());
        commparms_maxspd = fake_max;
        max_speed = 1152;
        strcpy(speed, "9600");
        strcpy(bits, "8");
        strcpy(parity, "N");
    }
    void TearDown() override
    {
        commparms_maxspd = m_getmaxspd;
        user.reset();
    }
};

TEST_F(CommParms, ChoicesShownForTheHighestSpeed)
{
    struct Case {
        int max;
        int current;
        std::vector<std::string> rows;   // dialog rows 3 to 15
    };
    const Case cases[] = {
        {1152, 0,
         {"   Speed          Parity          Data", "", " A: 300           J: None         Q: 5",
          " B: 1200          K: Even         R: 6", " C: 2400          L: Odd          S: 7",
          " D: 9600          M: Mark         T: 8", " E: 19200         N: Space", " F: 38400", " G: 57600",
          " H: 115200        O: 8-N-1", "                  P: 7-E-1", "", " Choice, or <Enter> to exit?"}},
        {384, 1,
         {"   Speed          Parity          Data", "", " A: 300           J: None         Q: 5",
          " B: 1200          K: Even         R: 6", " C: 2400          L: Odd          S: 7",
          " D: 9600          M: Mark         T: 8", " E: 19200         N: Space", " F: 38400", "",
          "                  O: 8-N-1", " I: Current       P: 7-E-1", "", " Choice, or <Enter> to exit?"}},
        {96, 0,
         {"   Speed          Parity          Data", "", " A: 300           J: None         Q: 5",
          " B: 1200          K: Even         R: 6", " C: 2400          L: Odd          S: 7",
          " D: 9600          M: Mark         T: 8", "                  N: Space", "", "",
          "                  O: 8-N-1", "                  P: 7-E-1", "", " Choice, or <Enter> to exit?"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.max);
        TearDown();
        SetUp();
        max_speed = c.max;
        user->type("\r");
        commparms(speed, bits, parity, c.current);
        std::string shot = user->last_with("Comm Parameters");
        ASSERT_FALSE(shot.empty());
        for (size_t i = 0; i < c.rows.size(); i++)
            EXPECT_EQ(dlg_row(shot, 3 + (int)i), c.rows[i]) << "row " << 3 + i;
        EXPECT_EQ(dlg_row(shot, 1), " Current:  9600 8N1");
        // The title sits in the middle of the double top border.
        EXPECT_NE(UserAtScreen::cut(shot, TOP - 1, LEFT - 1, RIGHT + 1).find("Comm Parameters"), std::string::npos);
    }
}

TEST_F(CommParms, KeysChangeTheTexts)
{
    struct Case {
        int max, current;
        const char *speed, *bits, *parity;   // on entry
        const char *keys;
        const char *want_speed, *want_bits, *want_parity;
    };
    const Case cases[] = {
        {1152, 0, "9600", "8", "N", "h\r", "115200", "8", "N"},
        {1152, 0, "9600", "8", "N", "abcdefg\r", "57600", "8", "N"},
        // Speeds above the port's highest are neither shown nor taken.
        {384, 0, "9600", "8", "N", "fgh\r", "38400", "8", "N"},
        {384, 0, "9600", "8", "N", "G\r", "9600", "8", "N"},
        // "Current" only when offered.
        {1152, 0, "9600", "8", "N", "I\r", "9600", "8", "N"},
        {1152, 1, "9600", "8", "N", "i\r", "Curr", "8", "N"},
        // Parity, lower case as capitals.
        {1152, 0, "9600", "8", "N", "k\r", "9600", "8", "E"},
        {1152, 0, "9600", "8", "N", "JLMN\r", "9600", "8", "S"},
        // Presets set two values each; data bits on their own.
        {1152, 0, "9600", "7", "E", "sO\r", "9600", "8", "N"},
        {1152, 0, "9600", "8", "N", "qP\r", "9600", "7", "E"},
        {1152, 0, "9600", "8", "N", "rt\r", "9600", "8", "N"},
        {1152, 0, "9600", "8", "N", "q\n", "9600", "5", "N"},
        // Escape keeps what was chosen.
        {1152, 0, "9600", "8", "N", "cl\x1b", "2400", "8", "O"},
        // Other keys, cursor keys included, change nothing.
        {1152, 0, "9600", "8", "N", "zu1 \x1b[A\r", "9600", "8", "N"},
        // Texts longer than one character are cut on entry.
        {1152, 0, "1200", "7bits", "Even", "\r", "1200", "7", "E"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        TearDown();
        SetUp();
        max_speed = c.max;
        strcpy(speed, c.speed);
        strcpy(bits, c.bits);
        strcpy(parity, c.parity);
        user->type(c.keys);
        commparms(speed, bits, parity, c.current);
        EXPECT_STREQ(speed, c.want_speed);
        EXPECT_STREQ(bits, c.want_bits);
        EXPECT_STREQ(parity, c.want_parity);
        // What the dialog showed last is what the caller got.
        char line[64];
        snprintf(line, sizeof line, " Current: %5s %s%s1", c.want_speed, c.want_bits, c.want_parity);
        EXPECT_EQ(dlg_row(user->last_with("Comm Parameters"), 1), line);
        EXPECT_EQ(user->unread_keys(), "");
    }
}

// Closing puts back what the dialog covered; a keyboard that goes away
// closes it too rather than leaving it waiting for ever.
TEST_F(CommParms, ClosingRestoresTheScreen)
{
    for (bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "keyboard gone" : "enter");
        TearDown();
        SetUp();
        WIN *w = wopen(0, 0, 79, 23, BORDER_NONE, 0, WHITE, BLACK, 1, 0, 1);
        ASSERT_NE(w, nullptr);
        for (int i = 0; i < 24; i++)
            wprintf(w, "%-79.79s%s", std::string(79, (char)('a' + i % 26)).c_str(), i < 23 ? "\n" : "");
        wflush();
        std::string before = user->shots().back();
        if (gone)
            user->hang_up_keyboard();
        else
            user->type("d\r");
        commparms(speed, bits, parity, 0);
        EXPECT_TRUE(user->ever_showed("Comm Parameters"));
        EXPECT_EQ(user->shots().back(), before);
        EXPECT_EQ(dirflush, 1);
        wclose(w, 0);
    }
}

} // namespace
