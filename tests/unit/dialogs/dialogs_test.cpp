// Dialogs driven the way a user drives them: the screen driver runs in a
// child process on a pty, over a screen full of text; the test types keys on
// the master and looks at what an independent terminal emulator shows. The
// child reports what the dialog returned on a pipe.
#include "support/pty_child.h"

#include "core/options.h"
#include "base/report.h"
#include "keys/wkeys.h"
#include "window/dialogs.h"
#include "window/screen.h"
#include "window/window.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

struct Setup {
    int rows = 24, cols = 80;
    int attrs = 1;   // use_attr
};

// A dialog running in a child process on its own pty.
class DialogRun : public tst::PtyChild {
public:
    DialogRun(const Setup &s, const std::function<std::string()> &body) : PtyChild(s.rows, s.cols)
    {
        int g[2];
        if (pipe(g) < 0)
            abort();
        start([&](int out) {
            use_attr = s.attrs;
            werror_wait_ms = 300;
            if (win_init(7, 0, 0) < 0)
                _exit(3);
            // Something under the dialogs, so that restoring it shows.
            for (int r = 0; r < LINES; r++) {
                wlocate(stdwin, 0, r);
                for (int c = 0; c < COLS - 1; c++)
                    wputc(stdwin, 'a' + (r + c) % 26);
            }
            wflush();
            tst::report_line(out, "ready");
            char go;
            if (read(g[0], &go, 1) != 1)   // the test has seen the screen beneath
                _exit(2);
            tst::report_line(out, body());
            wflush();
            _exit(0);
        });
        close(g[0]);
        std::string first = report(5000);
        EXPECT_EQ(first, "ready");
        before_ = vt_.text();
        if (write(g[1], "g", 1) != 1)
            ADD_FAILURE() << "child gone";
        close(g[1]);
    }

    // The dialog's result; the screen is brought up to date.
    std::string result() { return report(5000); }

    std::string at(int row, int col, int n) const { return vt_.row(row).substr(static_cast<size_t>(col), static_cast<size_t>(n)); }
    bool restored() const { return vt_.text() == before_; }
    const std::string &before() const { return before_; }

private:
    std::string before_;
};

const char *const yes_no[] = {"   Yes  ", "   No   ", nullptr};
const char *const three[] = {"   Yes  ", "   No   ", " Maybe  ", nullptr};

std::string ask_run(const char *q, const char *const *choices)
{
    return std::to_string(ask(q, choices));
}

TEST(Ask, GeometryAndHighlight)
{
    DialogRun d({}, [] { return ask_run("Hang up?", yes_no); });
    ASSERT_TRUE(d.shows("Hang up?"));
    auto &v = d.vt();
    // Inner columns 30 to 51, rows 8 and 9; the border lies around them.
    EXPECT_EQ(d.at(7, 29, 24), "lqqqqqqqqqqqqqqqqqqqqqqk");
    EXPECT_EQ(d.at(10, 29, 24), "mqqqqqqqqqqqqqqqqqqqqqqj");
    EXPECT_EQ(d.at(8, 29, 24), "x       Hang up?       x");
    EXPECT_EQ(d.at(9, 29, 24), "x     Yes       No     x");
    EXPECT_TRUE(v.cell(9, 32).reverse && v.cell(9, 39).reverse);
    EXPECT_FALSE(v.cell(9, 42).reverse || v.cell(9, 40).reverse || v.cell(9, 31).reverse);

    d.type("l");
    ASSERT_TRUE(d.shows("Hang up?"));
    for (int i = 0; i < 20 && !v.cell(9, 42).reverse; i++)
        d.pump();
    EXPECT_TRUE(v.cell(9, 42).reverse && v.cell(9, 49).reverse);
    EXPECT_FALSE(v.cell(9, 32).reverse);

    d.type("\r");
    EXPECT_EQ(d.result(), "1");
    EXPECT_TRUE(d.restored()) << d.before() << "\n----\n" << v.text();
}

TEST(Ask, Keys)
{
    struct Case {
        const char *keys;
        const char *want;
    } cases[] = {
        {"\r", "0"},          {"\n", "0"},        {"l\r", "1"},   {"ll\r", "2"},
        {"lll\r", "0"},       {"h\r", "2"},       {"x\r", "1"},   {"\x1bOD\r", "2"},
        {"\x1bOC\r", "1"},    {"\x1b", "-1"},     {" ", "-1"},    {"\x03", "-1"},
    };
    for (auto &c : cases) {
        DialogRun d({}, [] { return ask_run("Really?", three); });
        d.type(c.keys);
        EXPECT_EQ(d.result(), c.want) << "keys " << testing::PrintToString(std::string(c.keys));
        EXPECT_TRUE(d.restored());
    }
}

TEST(Ask, WithoutAttributesTheChoiceIsMarked)
{
    DialogRun d({.attrs = 0}, [] { return ask_run("Hang up?", yes_no); });
    ASSERT_TRUE(d.shows(">  Yes"));
    EXPECT_EQ(d.at(9, 32, 18), ">  Yes       No   ");
    d.type("l");
    ASSERT_TRUE(d.shows(">  No"));
    EXPECT_EQ(d.at(9, 32, 18), "   Yes    >  No   ");
    d.type("\x1b");
    EXPECT_EQ(d.result(), "-1");
}

TEST(Ask, LongQuestionWidensTheWindow)
{
    // 30 characters: half = 17, the two choices move right by 7.
    DialogRun d({}, [] { return ask_run("Do you really want to do this?", yes_no); });
    ASSERT_TRUE(d.shows("Do you really want to do this?"));
    EXPECT_EQ(d.at(7, 22, 1), "l");
    EXPECT_EQ(d.at(7, 59, 1), "k");
    EXPECT_EQ(d.at(8, 23, 36), "   Do you really want to do this?   ");
    EXPECT_EQ(d.at(9, 32, 18), "   Yes       No   ");
    d.type("\r");
    EXPECT_EQ(d.result(), "0");
}

TEST(Tell, MessageBoxGeometryAndClose)
{
    DialogRun d({}, [] {
        WIN *w = tell("Hello %d", 42);
        if (!w)
            return std::string("null");
        getch();
        wclose(w, 1);
        return std::string("closed");
    });
    ASSERT_TRUE(d.shows("Hello 42"));
    // "Hello 42": 8 characters, inner columns 34 to 46, rows 8 to 10.
    EXPECT_EQ(d.at(7, 33, 15), "l" + std::string(13, 'q') + "k");
    EXPECT_EQ(d.at(8, 33, 15), "x             x");
    EXPECT_EQ(d.at(9, 33, 15), "x  Hello 42   x");
    EXPECT_EQ(d.at(10, 33, 15), "x             x");
    EXPECT_EQ(d.at(11, 33, 15), "m" + std::string(13, 'q') + "j");
    EXPECT_FALSE(d.vt().cursor_visible());
    d.type("q");
    EXPECT_EQ(d.result(), "closed");
    EXPECT_TRUE(d.restored());
}

TEST(Tell, LongMessageIsCut)
{
    DialogRun d({.rows = 24, .cols = 160}, [] {
        WIN *w = tell("%s", std::string(200, 'M').c_str());
        return std::string(w ? "open" : "null");
    });
    EXPECT_EQ(d.result(), "open");
    EXPECT_EQ(d.at(9, 14, 133), "x  " + std::string(127, 'M') + "  x");
}

TEST(Tell, BeforeTheScreenIsUp)
{
    ASSERT_EQ(stdwin, nullptr);
    EXPECT_EQ(tell("nothing"), nullptr);
    int saved = werror_wait_ms;
    werror_wait_ms = 10;
    werror("nothing %d", 1);   // only waits
    werror_wait_ms = saved;
}

TEST(Werror, ShowsThenRestores)
{
    DialogRun d({}, [] {
        werror("Cannot open %s", "/dev/ttyS9");
        return std::string("done");
    });
    EXPECT_TRUE(d.shows("Cannot open /dev/ttyS9"));
    EXPECT_EQ(d.result(), "done");
    EXPECT_FALSE(d.vt().contains("Cannot open"));
    EXPECT_TRUE(d.restored());
}

// input() and the line editor behind it.
std::string input_run(const char *def)
{
    char buf[128];
    snprintf(buf, sizeof buf, "%s", def);
    char *r = input("Name:", buf);
    return std::string(r ? "ok:" : "cancel:") + buf;
}

TEST(Input, GeometryAndDefault)
{
    DialogRun d({}, [] { return input_run("abc"); });
    ASSERT_TRUE(d.shows("> abc"));
    // Inner columns 20 to 60, rows 11 and 12.
    EXPECT_EQ(d.at(10, 19, 43), "l" + std::string(41, 'q') + "k");
    EXPECT_EQ(d.at(11, 19, 43), "xName:" + std::string(36, ' ') + "x");
    EXPECT_EQ(d.at(12, 19, 43), "x> abc" + std::string(36, ' ') + "x");
    EXPECT_EQ(d.at(13, 19, 43), "m" + std::string(41, 'q') + "j");
    EXPECT_EQ(d.vt().cursor_row(), 12);
    EXPECT_EQ(d.vt().cursor_col(), 25);   // after the default, as if End was typed
    d.type("\r");
    EXPECT_EQ(d.result(), "ok:abc");
    EXPECT_TRUE(d.restored());
}

TEST(Input, Keys)
{
    const std::string home = "\x1bOH", end = "\x1bOF", left = "\x1bOD", right = "\x1bOC",
                      del = "\x1b[3~";
    struct Case {
        std::string keys;
        const char *want;
    } cases[] = {
        {"x\r", "ok:x"},                       // a typed character replaces the default
        {"xy\r", "ok:xy"},                     // ... only the first one does
        {end + "x\r", "ok:abcx"},              // moving first keeps it
        {home + "z\r", "ok:zabc"},
        {left + left + "Q\r", "ok:aQbc"},
        {home + right + del + "\r", "ok:ac"},
        {"\x7f\r", "ok:ab"},                   // the erase key deletes backwards
        {"\x7f\x7f\x7f\x7f\r", "ok:"},
        {home + "\x7f" "z\r", "ok:zabc"},     // nothing before the cursor
        {del + "\r", "ok:abc"},                // nothing under the cursor
        {"q\x1b", "cancel:abc"},               // cancel leaves the buffer alone
        {"\x01\r", "ok:"},                     // an ignored key still replaces the default
    };
    for (auto &c : cases) {
        DialogRun d({}, [] { return input_run("abc"); });
        d.type(c.keys);
        EXPECT_EQ(d.result(), c.want) << testing::PrintToString(c.keys);
        EXPECT_TRUE(d.restored());
    }
}

TEST(Input, CancelRedrawsTheDefault)
{
    DialogRun d({}, [] { return input_run("abc"); });
    d.type("xyz");
    ASSERT_TRUE(d.shows("> xyz"));
    d.type("\x1b");
    EXPECT_EQ(d.result(), "cancel:abc");
}

TEST(Input, LongTextScrollsInStepsOfFour)
{
    static std::string text;
    text.clear();
    for (int i = 0; i < 60; i++)
        text += static_cast<char>('A' + i % 26);
    DialogRun d({}, [] { return input_run(text.c_str()); });
    // The end is visible: the field starts at character 24 of 60.
    ASSERT_TRUE(d.shows(text.substr(24, 36)));
    EXPECT_EQ(d.at(12, 22, 38), text.substr(24, 36) + "  ");
    EXPECT_EQ(d.vt().cursor_col(), 22 + 36);
    d.type("\x1bOH");
    ASSERT_TRUE(d.shows(text.substr(0, 38)));
    EXPECT_EQ(d.at(12, 20, 40), "> " + text.substr(0, 38));
    EXPECT_EQ(d.vt().cursor_col(), 22);
    d.type("\r");
    EXPECT_EQ(d.result(), "ok:" + text);
}

TEST(Input, TypingPastTheFieldShiftsAndTheBufferLimitHolds)
{
    DialogRun d({}, [] { return input_run(""); });
    std::string typed;
    for (int i = 0; i < 40; i++)
        typed += static_cast<char>('a' + i % 26);
    d.type(typed);
    ASSERT_TRUE(d.shows(typed.substr(4, 36)));
    EXPECT_EQ(d.at(12, 22, 38), typed.substr(4, 36) + "  ");
    std::string more(100, '#');
    d.type(more + "\r");
    EXPECT_EQ(d.result(), "ok:" + (typed + more).substr(0, 127));
}

// The field never runs past the window: its width is cut to the room to the
// right of the cursor, less one column for the cursor itself.
TEST(Wgets, FieldIsCutToTheWindow)
{
    DialogRun d({}, [] {
        WIN *w = wopen(10, 3, 29, 3, BORDER_SINGLE, 0, 7, 0, 1, 0, 1);
        char buf[64] = "hello";
        wlocate(w, 5, 0);
        wputs(w, buf);
        wlocate(w, 5, 0);
        int r = wgets(w, buf, 38, sizeof buf);
        wclose(w, 1);
        return std::to_string(r) + ":" + buf;
    });
    ASSERT_TRUE(d.shows("hello"));
    EXPECT_EQ(d.at(3, 9, 22), "x     hello          x");
    d.type("abcdefghijklmnopqrst");
    // 14 visible columns: the 15th and the 19th character moved the field by 4.
    ASSERT_TRUE(d.shows("ijklmnopqrst"));
    EXPECT_EQ(d.at(3, 9, 22), "x     ijklmnopqrst   x");
    EXPECT_EQ(d.vt().cursor_col(), 15 + 12);   // after the text
    d.type("\r");
    EXPECT_EQ(d.result(), "0:abcdefghijklmnopqrst");
    EXPECT_TRUE(d.restored());
}

// The masked field (passwords): the same editor and keys, stars on the
// screen, and the text itself never drawn.
std::string masked_run(int size)
{
    WIN *w = wopen(10, 3, 49, 3, BORDER_SINGLE, 0, 7, 0, 0, 0, 1);
    char buf[64] = "secret";
    wlocate(w, 5, 0);
    wputs(w, "******");
    wredraw(w, 1);
    wlocate(w, 5, 0);
    int r = wgets(w, buf, 10, size, true);
    wclose(w, 1);
    return std::to_string(r) + ":" + buf;
}

TEST(Wgets, MaskedFieldShowsStarsOnly)
{
    const std::string end = "\x1bOF", home = "\x1bOH", del = "\x1b[3~";
    struct Case {
        std::string keys;
        std::string field;   // the 11 columns of the field once the keys are in
        const char *want;
    } cases[] = {
        {"hunter", "******     ", "0:hunter"},          // typing replaces the text
        {end + "ab", "********   ", "0:secretab"},      // moving first keeps it
        {home + del + del, "****       ", "0:cret"},
        {"\x7f", "*****      ", "0:secre"},
        {"\x01", "           ", "0:"},                  // as in every field: a control key empties it
        {"hunter2hunter2", "********** ", "0:hunter2hunter2"},   // past the field: shifted by 4
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.keys));
        DialogRun d({}, [] { return masked_run(64); });
        ASSERT_TRUE(d.shows("x     ******"));
        d.type(c.keys);
        for (int i = 0; i < 20 && d.at(3, 15, 11) != c.field; i++)
            d.pump();
        EXPECT_EQ(d.at(3, 15, 11), c.field);
        d.type("\r");
        EXPECT_EQ(d.result(), c.want);
        EXPECT_TRUE(d.restored());
        EXPECT_EQ(d.written().find("secret"), std::string::npos);
        EXPECT_EQ(d.written().find("hunt"), std::string::npos);
    }
    // Escape puts the old text's stars back.
    DialogRun d({}, [] { return masked_run(64); });
    ASSERT_TRUE(d.shows("x     ******"));
    d.type("xy");
    ASSERT_TRUE(d.shows("x     **    "));
    d.type("\x1b");
    EXPECT_EQ(d.result(), "-1:secret");
}

// Messages that know whether the screen is up: a box while it is, standard
// error (the screen given back first) for the last words.
std::string stderr_of(const std::function<void()> &f)
{
    char path[] = "/tmp/velotra-report-XXXXXX";
    int fd = mkstemp(path);
    int saved = dup(2);
    dup2(fd, 2);
    f();
    dup2(saved, 2);
    close(saved);
    std::string got;
    char buf[256];
    ssize_t n;
    lseek(fd, 0, SEEK_SET);
    while ((n = read(fd, buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    close(fd);
    unlink(path);
    return got;
}

TEST(Report, StandardErrorWithoutTheScreen)
{
    ASSERT_EQ(stdwin, nullptr);
    int saved = werror_wait_ms;
    werror_wait_ms = 0;
    EXPECT_EQ(stderr_of([] { report("Cannot write to %s", "/x/y"); }), "velotra: Cannot write to /x/y\n");
    EXPECT_EQ(stderr_of([] { report_stderr("Quorx is busy now, try back later!\n"); }),
              "Quorx is busy now, try back later!\n");
    werror_wait_ms = saved;
}

TEST(Report, BoxWhileTheScreenIsUp)
{
    DialogRun d({}, [] {
        report_through_window();   // as the program does when it starts
        std::string err = stderr_of([] { report("Cannot write to %s", "/x/y"); });
        std::string last = stderr_of([] { report_stderr("velotra: cannot open %s\n", "/dev/z"); });
        if (!last.empty() && last.back() == '\n')
            last.back() = '$';   // the result travels as one line
        return (stdwin ? "up:" : "given back:") + err + "|" + last;
    });
    ASSERT_TRUE(d.shows("Cannot write to /x/y"));
    EXPECT_EQ(d.result(), "given back:|velotra: cannot open /dev/z$");
}

// Pop-up menus and their highlight bar.
int calls;
void count_call()
{
    calls++;
    WIN *w = tell("called %d", calls);
    getch();
    wclose(w, 1);
}

const char *const menu[] = {"Alpha", "Beta", "Gamma", nullptr};

std::string select_run(int attr, void (*const *funcs)() = nullptr)
{
    int r = wselect(10, 5, menu, funcs, "Menu", attr, 7, 0);
    return std::to_string(r) + " calls " + std::to_string(calls);
}

TEST(Wselect, GeometryTitleAndBar)
{
    DialogRun d({}, [] { return select_run(0); });
    ASSERT_TRUE(d.shows("Beta"));
    auto &v = d.vt();
    // Longest text 5, title 4 + 2: inner columns 10 to 18, rows 5 to 7.
    EXPECT_EQ(d.at(4, 9, 11), "lq[Menu]qqk");
    EXPECT_EQ(d.at(5, 9, 11), "x Alpha   x");
    EXPECT_EQ(d.at(7, 9, 11), "x Gamma   x");
    EXPECT_EQ(d.at(8, 9, 11), "mqqqqqqqqqj");
    for (int c = 10; c <= 18; c++) {
        EXPECT_TRUE(v.cell(5, c).reverse) << c;
        EXPECT_FALSE(v.cell(6, c).reverse) << c;
    }
    EXPECT_FALSE(v.cell(5, 9).reverse || v.cell(5, 19).reverse);
    d.type("j");
    for (int i = 0; i < 20 && !v.cell(6, 10).reverse; i++)
        d.pump();
    EXPECT_TRUE(v.cell(6, 10).reverse && v.cell(6, 18).reverse);
    EXPECT_FALSE(v.cell(5, 10).reverse);
    d.type("\r");
    EXPECT_EQ(d.result(), "2 calls 0");
    EXPECT_TRUE(d.restored());
}

TEST(Wselect, Keys)
{
    struct Case {
        const char *keys;
        const char *want;
    } cases[] = {
        {"jj\r", "3"}, {"\r", "1"}, {" ", "0"}, {"\x1b", "0"}, {"k\r", "3"},
        {"jjj\r", "1"}, {"\x1bOB\r", "2"}, {"\x1bOA\r", "3"}, {"xq\n", "1"},
    };
    for (auto &c : cases) {
        DialogRun d({}, [] { return select_run(0); });
        d.type(c.keys);
        EXPECT_EQ(d.result(), std::string(c.want) + " calls 0") << testing::PrintToString(std::string(c.keys));
        EXPECT_TRUE(d.restored());
    }
}

TEST(Wselect, FunctionsRunWithTheMenuOpen)
{
    static void (*const funcs[])() = {nullptr, count_call, nullptr};
    DialogRun d({}, [] { return select_run(0, funcs); });
    ASSERT_TRUE(d.shows("Gamma"));
    d.type("j\r");
    ASSERT_TRUE(d.shows("called 1"));
    EXPECT_TRUE(d.vt().contains("Gamma"));
    d.type("x");
    d.type("\r");   // still on the second item: its function again
    ASSERT_TRUE(d.shows("called 2"));
    d.type("x");
    d.type("j\r");
    EXPECT_EQ(d.result(), "3 calls 2");
    EXPECT_TRUE(d.restored());
}

TEST(Wselect, ReverseMenuAndNoAttributes)
{
    {
        DialogRun d({}, [] { return select_run(ATTR_REVERSE); });
        ASSERT_TRUE(d.shows("Beta"));
        EXPECT_FALSE(d.vt().cell(5, 12).reverse);
        EXPECT_TRUE(d.vt().cell(6, 12).reverse);
        d.type(" ");
        EXPECT_EQ(d.result(), "0 calls 0");
    }
    {
        DialogRun d({.attrs = 0}, [] { return select_run(0); });
        ASSERT_TRUE(d.shows("Beta"));
        EXPECT_EQ(d.at(5, 10, 9), ">Alpha   ");
        d.type("j");
        ASSERT_TRUE(d.shows(">Beta"));
        EXPECT_EQ(d.at(5, 10, 9), " Alpha   ");
        d.type("\r");
        EXPECT_EQ(d.result(), "2 calls 0");
    }
}

// A keyboard that goes away cancels instead of leaving a dialog waiting.
TEST(Dialogs, EndOfInputCancels)
{
    struct Case {
        std::function<std::string()> body;
        const char *want;
    } cases[] = {
        {[] { return ask_run("Hang up?", yes_no); }, "-1"},
        {[] { return input_run("abc"); }, "cancel:abc"},
        {[] { return select_run(0); }, "0 calls 0"},
    };
    for (auto &c : cases) {
        DialogRun d({}, c.body);
        d.type("l");
        d.pump();
        d.hang_up();
        EXPECT_EQ(d.result(), c.want);
    }
}

} // namespace
