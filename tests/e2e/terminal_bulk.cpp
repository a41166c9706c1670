// A host that sends much faster than the user reads: many kilobytes in one
// go must come out on the screen complete and in order, the terminal window
// scrolling under an untouched status line.
#include "terminal_harness.h"

using namespace e2e;

namespace {

TEST(TerminalBulk, LongHostOutputIsShownCompleteAndInOrder)
{
    Velotra v(Config{});
    ASSERT_TRUE(v.ready());
    std::string status = v.screen->row(v.screen->rows - 1);
    std::string out;
    char line[96];
    for (int i = 0; i < 600; i++) {
        // Lines of varying length, some wrapping past the last column.
        snprintf(line, sizeof line, "line %03d %.*s\r\n", i, 20 + (i * 37) % 75,
                 "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        out += line;
    }
    out += "the end";
    // In slices the line takes at once, with the screen read in between
    // (the harness has one thread: a blocked write would stop it reading).
    for (size_t i = 0; i < out.size(); i += 2048) {
        v.host(out.substr(i, 2048));
        v.quiet(20ms);
    }
    ASSERT_TRUE(v.wait_screen("the end")) << v.screen->text();

    // Rebuild the bottom of what the host sent as an 80-column screen would
    // show it, and compare it row by row with the terminal window.
    std::vector<std::string> rows;
    std::string cur;
    for (char c : out) {
        if (c == '\r')
            continue;
        if (c == '\n' || cur.size() == 80) {
            rows.push_back(cur);
            cur.clear();
            if (c == '\n')
                continue;
        }
        cur += c;
    }
    rows.push_back(cur);
    int win = v.screen->rows - 1;
    for (int r = 0; r < win; r++) {
        std::string want = rows[rows.size() - (size_t)win + (size_t)r];
        want.resize(80, ' ');
        EXPECT_EQ(v.screen->row(r), want) << "row " << r;
    }
    EXPECT_EQ(v.screen->row(v.screen->rows - 1), status);
    v.type("\001x");
    ASSERT_TRUE(v.wait_exit());
}

} // namespace
