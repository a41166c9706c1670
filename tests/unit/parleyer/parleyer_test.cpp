// The script interpreter with a pty as its line: the test plays the remote
// system on the master side and checks the bytes sent, the branches taken
// (through exit statuses), the messages and the failures.
#include "../modemsim/proc.h"
#include "support/modemsim.h"
#include "support/pty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>

using namespace std::chrono_literals;

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// One interpreter process and its line. Call start or start_args once, play the remote side on
// line.master, then call finish, which fills status and errtext. The test keeps its own slave
// descriptor open, so output and unread input can still be checked after the interpreter has
// exited.
struct ScriptRun {
    toolt::TempDir dir;
    tst::Pty line = tst::open_pty(24, 80, true);
    toolt::Child proc;
    int err = -1;
    std::string script;
    int status = -1;
    std::string errtext;

    ~ScriptRun()
    {
        if (err >= 0) close(err);
    }

    void start(const std::string &text, const Env &env = {}, std::vector<std::string> opts = {})
    {
        script = dir.file("s.scr", text);
        std::vector<std::string> args = {TOOLS_BIN_DIR "/parleyer"};
        args.insert(args.end(), opts.begin(), opts.end());
        args.push_back(script);
        start_args(args, env);
    }

    // The slave is both input and output of the interpreter, while stderr gets its own pipe, so
    // messages never mix with the bytes sent to the remote side. A failed assertion here returns
    // only from this helper, not from the test.
    void start_args(const std::vector<std::string> &args, const Env &env = {})
    {
        int e[2];
        ASSERT_EQ(pipe(e), 0);
        toolt::spawn(proc, args, line.slave, line.slave, e[1], env);
        // The child has its own copy; while this one stayed open, reading stderr would meet no end
        // of file.
        close(e[1]);
        err = e[0];
    }

    // What the script sent, up to and including `want`.
    std::string upto(const std::string &want)
    {
        // Returns whatever had arrived when the wait ended, so a text that never came shows up as
        // a failed comparison in the caller.
        std::string got;
        tst::read_until(line.master, got, 3000ms,
                        [&](const std::string &s) { return s.find(want) != std::string::npos; });
        return got;
    }

    void finish()
    {
        // The exit is awaited before stderr is read, so the messages of a script must fit in the
        // pipe's buffer.
        status = proc.wait(5000ms);
        errtext = toolt::slurp(err, 2000ms);
    }

    // Prefix of a message about script line n, counted from 1.
    std::string where(int n) const { return script + ":" + std::to_string(n) + ": "; }
};

} // namespace

TEST(Parleyer, LogsInAndKeepsThePasswordOffTheScreen)
{
    // A password that looks like escapes and variables must go out as it is.
    const std::string pass = "p^a~s$HOME\\s";
    // Status 9 would mean that the first expect fell through instead of branching; success is
    // running off the end after "done", which gives 0.
    ScriptRun r;
    r.start("timeout 5\n"
            "send \"^M\"\n"
            "expect \"login:\" -> name, \"NO CARRIER\" -> lost\n"
            "exit 9\n"
            "name:\n"
            "  send \"$LOGIN^M\"\n"
            "  expect \"Password:\"\n"
            "  send \"${PASS}^M\"\n"
            "  expect \"$ \" -> done, \"incorrect\" -> lost\n"
            "lost:\n"
            "  print \"failed\"\n"
            "  exit 4\n"
            "done: # logged in\n"
            "  print \"Logged in as $LOGIN with $PASS.\"\n",
            {{"LOGIN", "alice"}, {"PASS", pass}}, {"-v"});
    EXPECT_EQ(r.upto("\r"), "\r");
    // "login:" comes in two pieces with a pause between them, so the match has to carry over from
    // one read to the next.
    r.line.send("\r\nlo");
    usleep(50000);
    r.line.send("gin: ");
    EXPECT_EQ(r.upto("\r"), "alice\r");
    r.line.send("Password: ");
    EXPECT_EQ(r.upto("s\r"), pass + "\r");
    r.line.send("\r\nWelcome\r\n$ ");
    r.finish();
    EXPECT_EQ(r.status, 0) << r.errtext;
    // The mask has eight asterisks although the password has twelve characters, so not even its
    // length shows.
    EXPECT_NE(r.errtext.find("Logged in as alice with ********.\r\n"), std::string::npos) << r.errtext;
    // The -v trace shows the ^M as written in the script, with only the secret replaced.
    EXPECT_NE(r.errtext.find(r.where(8) + "send \"********^M\""), std::string::npos) << r.errtext;
    EXPECT_EQ(r.errtext.find("p^a"), std::string::npos) << r.errtext;
}

TEST(Parleyer, TakesTheBranchOfWhatArrivesFirst)
{
    const char *script =
        "expect \"CONNECT\" -> ok, \"BUSY\" -> busy, \"NO CARRIER\" -> nc timeout 0.3 -> slow\n"
        "ok: exit 0\n"
        "busy: exit 5\n"
        "nc: exit 6\n"
        "slow: exit 7\n";
    // Position in the input decides, not the order of the alternatives: BUSY is listed before NO
    // CARRIER, yet the fourth case ends with 6. In "BUSNO CARRIER" the broken-off BUS must not
    // swallow the N that starts the real match.
    struct Case { const char *remote; int status; } cases[] = {
        {"\r\nCONNECT 2400\r\n", 0},
        {"\r\nBUSY\r\n", 5},
        {"NO CARR", 7},                    // never completed
        {"xxNO CARRIER yy BUSY", 6},       // the earlier text wins
        {"BUSNO CARRIER", 6},
        {"", 7},
    };
    for (const auto &c : cases) {
        ScriptRun r;
        r.start(script);
        // This may be sent before the interpreter is up; the pty holds the bytes, so starting must
        // not discard waiting input.
        r.line.send(c.remote);
        r.finish();
        EXPECT_EQ(r.status, c.status) << c.remote << "\n" << r.errtext;
    }
}

TEST(Parleyer, ExpectWithoutATimeoutBranchFails)
{
    ScriptRun r;
    // The short limit is set only after "ok" has matched, so a slow process start does not count
    // against it. The message quotes the texts with variables already replaced.
    r.start("# wait for a prompt\n"
            "expect \"ok\"\n"
            "timeout 0.2\n"
            "expect \"login:\", \"user$LOGIN\"\n"
            "exit 0\n", {{"LOGIN", "bob"}});
    r.line.send("ok");
    r.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errtext, r.where(4) + "timed out waiting for \"login:\", \"userbob\"\r\n");
}

TEST(Parleyer, SendsEscapesAndVariables)
{
    ScriptRun r;
    // ^^ and \~ give a plain ^ and ~, a bare ~ puts no byte on the line, and a $ before a space or
    // a ^ at the end stays as it is. The value of X is not interpreted again, so its ~ and ^ go
    // out unchanged.
    r.start("send \"a^Mb^^c\\~d\\\\e\\x01f$X${X}g$ h\\$X^~i\" $X \"~z^\"\n", {{"X", "1~^"}});
    r.finish();
    EXPECT_EQ(r.status, 0) << r.errtext;
    // The literal is split after \x01 because C++ would take the following f1 as more hex digits;
    // the script's own \x takes just two.
    EXPECT_EQ(tst::drain(r.line.master), "a\rb^c~d\\e\x01" "f1~^1~^g$ h$X\x1ei1~^z^");
}

TEST(Parleyer, SyntaxErrorsStopBeforeAnythingIsSent)
{
    struct Case { const char *body; int line; const char *msg; } cases[] = {
        {"send \"abc\n", 2, "unterminated string"},
        {"expect \"a\" -> nowhere\n", 2, "no label nowhere"},
        {"\nfrobnicate \"x\"\n", 3, "unknown command frobnicate"},
        {"x:\nx:\n", 3, "label x already defined on line 2"},
        {"sleep soon\n", 2, "sleep wants a number of seconds"},
        {"send \"\\q\"\n", 2, "unknown escape \\q"},
        {"exit 300\n", 2, "exit wants a status from 0 to 255"},
        {"expect \"a\" timeout\n", 2, "timeout wants a number of seconds"},
        {"goto\n", 2, "goto wants a label"},
        {"send \"a\" -> b\n", 2, "unexpected -> after send"},
        {"print \"${1x}\"\n", 2, "bad variable name"},
    };
    for (const auto &c : cases) {
        ScriptRun r;
        // If commands ran while the script was still being parsed, this "hello" would reach the
        // line before the error was found.
        r.start(std::string("send \"hello\"\n") + c.body);
        r.finish();
        EXPECT_EQ(r.status, 2) << c.body;
        EXPECT_EQ(r.errtext, r.where(c.line) + c.msg + "\r\n") << c.body;
        EXPECT_EQ(tst::drain(r.line.master, 50ms), "") << c.body;
    }
}

TEST(Parleyer, MissingScriptOrArguments)
{
    struct Case { std::vector<std::string> args; const char *msg; } cases[] = {
        {{TOOLS_BIN_DIR "/parleyer", "/nonexistent/login"},
         "parleyer: cannot open script /nonexistent/login: No such file or directory\r\n"},
        {{TOOLS_BIN_DIR "/parleyer"}, "usage: parleyer [-v] script\r\n"},
        {{TOOLS_BIN_DIR "/parleyer", "a", "b"}, "usage: parleyer [-v] script\r\n"},
        {{TOOLS_BIN_DIR "/parleyer", "-x", "a"}, "parleyer: unknown option -x\r\n"},
    };
    for (const auto &c : cases) {
        ScriptRun r;
        // Bypasses start, which would add a script path to the arguments.
        r.start_args(c.args);
        r.finish();
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.errtext, c.msg);
    }
}

TEST(Parleyer, EndsWhenTheLineCloses)
{
    struct Case { const char *script; int line; } cases[] = {
        {"expect \"never\" timeout 10\n", 1},
        {"sleep 0.3\nsend \"x\"\n", 2},
    };
    for (const auto &c : cases) {
        ScriptRun r;
        r.start(c.script);
        // Long enough for the script to begin, yet short of the 0.3 second sleep.
        usleep(100000);
        // Hang up: the far end goes away and nothing else holds the line.
        close(r.line.master);
        r.line.master = -1;
        r.line.close_slave();
        r.finish();
        EXPECT_EQ(r.status, 3) << c.script;
        EXPECT_EQ(r.errtext, r.where(c.line) + "the line closed\r\n");
    }
}

// A script that loops without ever touching the line or pausing is stopped
// instead of keeping the processor busy; a loop that waits is left alone.
TEST(Parleyer, LoopsThatNeverWaitAreStopped)
{
    // Setting a timeout is no progress, and neither is an expect that ends at once, be it by
    // matching the empty text or by a timeout of 0.
    struct Case { const char *script; int line; } cases[] = {
        {"top: goto top\n", 1},
        {"timeout 1\nagain:\ntimeout 2\nexpect \"\" -> again\n", 4},
        {"timeout 0\nagain: expect \"x\" timeout 0 -> again\n", 2},
    };
    for (const auto &c : cases) {
        ScriptRun r;
        r.start(c.script);
        r.finish();
        EXPECT_EQ(r.status, 2) << c.script;
        EXPECT_EQ(r.errtext, r.where(c.line) + "goes round without sending, waiting or sleeping\r\n");
    }
    ScriptRun r;
    r.start("n: send \".\"\nsleep 0.01\ngoto n\n");
    // Five dots prove several rounds; the pause after them leaves time for many more before the
    // check that the process still runs.
    EXPECT_NE(r.upto("....."), "");
    usleep(300000);
    EXPECT_EQ(r.proc.wait(0ms), -1) << "still running";
}

TEST(Parleyer, MatchesBinaryTextAndLeavesTheRestOnTheLine)
{
    ScriptRun r;
    r.start("expect \"^@\\xff\" timeout 2 -> slow\nexit 0\nslow: exit 7\n");
    // The length is given because the text holds a zero byte, which would otherwise end the string
    // after "ab".
    r.line.send(std::string("ab\0\xff" "cd", 6));
    r.finish();
    EXPECT_EQ(r.status, 0) << r.errtext;
    std::string rest;
    // Reads as the next program on the line would. An interpreter that read ahead past its match
    // would have taken "cd" with it.
    tst::read_until(r.line.slave, rest, 1000ms, [](const std::string &s) { return s.size() >= 2; });
    EXPECT_EQ(rest, "cd");
}

// The documented example against the modem simulator's login prompt.
TEST(Parleyer, ExampleScriptLogsInToTheSimulator)
{
    struct Case { const char *pass; int status; const char *msg; } cases[] = {
        {"s3cret", 0, "Logged in.\r\n"},
        {"guess", 1, "The remote system refused the login.\r\n"},
    };
    for (const auto &c : cases) {
        tst::ModemSim sim("5551000 CONNECT 19200 login=alice:s3cret\n");
        ASSERT_FALSE(sim.line.empty());
        int fd = open(sim.line.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        // The test dials first and waits for CONNECT, since the script is started on a line that
        // is already connected.
        ASSERT_EQ(write(fd, "ATDT5551000\r", 12), 12);
        std::string got;
        ASSERT_TRUE(tst::read_until(fd, got, 3000ms,
                                    [](const std::string &s) { return s.find("CONNECT") != std::string::npos; }));

        int e[2];
        ASSERT_EQ(pipe(e), 0);
        toolt::Child p;
        toolt::spawn(p, {TOOLS_BIN_DIR "/parleyer", SOURCE_DIR "/tools/parleyer/examples/simlogin"}, fd, fd, e[1],
                     {{"LOGIN", "alice"}, {"PASS", c.pass}});
        close(e[1]);
        EXPECT_EQ(p.wait(8000ms), c.status);
        std::string err = toolt::slurp(e[0]);
        close(e[0]);
        EXPECT_EQ(err, std::string("Logging in as alice...\r\n") + c.msg);
        if (c.status == 0) {
            EXPECT_NE(sim.log().find("login \"alice\""), std::string::npos);
        }
        close(fd);
        EXPECT_EQ(sim.stop(), 0);
    }
}
