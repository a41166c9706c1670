// The modem simulator driven through its serial line, as a terminal program
// would drive it: AT commands in, result codes and call data out.
#include "proc.h"
#include "support/pty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>

using namespace std::chrono_literals;

namespace {

// One running modemsim and the terminal program's end of its serial line. start() must come first,
// because the other methods use the line and the log it sets up. Everything a test reads back goes
// through either the line, the "log" and "raw" files in dir, or the published slave path.
struct Sim {
    toolt::TempDir dir;
    toolt::Child proc;
    int line = -1;          // the serial line, as the terminal program has it
    int out_pipe = -1, err_pipe = -1;
    std::string slave;

    // Also runs after a start() that failed halfway, so each resource is checked first. The pid
    // test matters most: kill() with 0 or a negative pid would signal whole process groups.
    ~Sim()
    {
        if (line >= 0) close(line);
        if (proc.pid > 0) {
            kill(proc.pid, SIGTERM);
            proc.wait(2000ms);
        }
        if (out_pipe >= 0) close(out_pipe);
        if (err_pipe >= 0) close(err_pipe);
    }

    // The guard time is cut to 100 ms, and the pauses in escape() and the escape test are chosen
    // against that value. A failed ASSERT only returns from this method, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void start(const std::string &book, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {TOOLS_BIN_DIR "/modemsim", "--guard-ms", "100",
                                         "--log", dir.path + "/log", "--raw-log", dir.path + "/raw"};
        if (!book.empty()) {
            args.push_back("--book");
            args.push_back(dir.file("book", book));
        }
        args.insert(args.end(), extra.begin(), extra.end());
        int o[2], e[2];
        ASSERT_EQ(pipe(o), 0);
        ASSERT_EQ(pipe(e), 0);
        toolt::spawn(proc, args, -1, o[1], e[1]);
        // The parent must drop its copies of the write ends, or reading the pipes would not meet
        // end of file once the simulator has exited.
        close(o[1]);
        close(e[1]);
        out_pipe = o[0];
        err_pipe = e[0];
        std::string first;
        ASSERT_TRUE(tst::read_until(out_pipe, first, 5000ms,
                                    [](const std::string &s) { return s.find('\n') != std::string::npos; }))
            << "no slave path published; stderr: " << toolt::slurp(err_pipe, 200ms);
        slave = first.substr(0, first.find('\n'));
        // O_NOCTTY keeps the pty from becoming the test runner's controlling terminal, where a
        // hang-up could signal the runner itself.
        line = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(line, 0) << slave;
        struct termios t;
        tcgetattr(line, &t);
        // In the default line modes the tty would echo the simulator's answers back to it as
        // input, turn CR into NL and hold bytes until a line end. The byte-exact comparisons need
        // all of that off.
        cfmakeraw(&t);
        tcsetattr(line, TCSANOW, &t);
    }

    void send(const std::string &s) { ASSERT_EQ(write(line, s.data(), s.size()), (ssize_t)s.size()); }

    // Reads until `want` has arrived (or the deadline); returns all read.
    std::string upto(const std::string &want, std::chrono::milliseconds d = 3000ms)
    {
        // The text starts empty on each call and is returned whole, so comparing it exactly also
        // proves that nothing unexpected came before `want`. With a short deadline, an empty
        // result shows that the line stayed silent.
        std::string got;
        tst::read_until(line, got, d, [&](const std::string &s) { return s.find(want) != std::string::npos; });
        return got;
    }

    // Sends a command and reads exactly as many bytes as the expected answer.
    std::string ask(const std::string &cmd, size_t n)
    {
        send(cmd);
        std::string got;
        // The count includes line ends: "\r\nOK\r\n" is 6 bytes, and with the echoed "ATE0\r" in
        // front it is 11. Too small a count could leave the rest of an answer to spoil the next
        // comparison.
        tst::read_until(line, got, 3000ms, [&](const std::string &s) { return s.size() >= n; });
        return got;
    }

    void set_speed(speed_t sp)
    {
        struct termios t;
        tcgetattr(line, &t);
        // Speed B0 is the way a program drops DTR. A pty has no such wire, so the simulator has to
        // learn of it from the line's settings.
        cfsetospeed(&t, sp);
        cfsetispeed(&t, sp);
        tcsetattr(line, TCSANOW, &t);
    }

    // Waits for an event to appear in the simulator's log.
    bool logged(const std::string &what)
    {
        // Polls for about 3 seconds, since some events, such as a DTR change, give no answer on
        // the line. The whole log is searched each time, so an earlier entry with the same text
        // counts too.
        for (int i = 0; i < 300; i++) {
            if (dir.read("log").find(what) != std::string::npos) return true;
            usleep(10000);
        }
        return false;
    }

    // Back to command mode from a call: quiet, +++, quiet.
    void escape(const std::string &echoed = "")
    {
        // 200 ms is twice the guard time. The quiet after the pluses comes from upto(), which
        // sends nothing while it waits for OK. The pluses are still call data, so a far end that
        // echoes returns them first; `echoed` names that text.
        usleep(200000);
        send("+++");
        std::string got = upto("\r\nOK\r\n");
        ASSERT_EQ(got, echoed + "\r\nOK\r\n");
    }
};

// Signal 0 only tests for existence. A process that has exited but has not been waited for still
// counts as present, so this also needs the parent to have reaped it.
bool gone(pid_t pid) { return kill(pid, 0) < 0 && errno == ESRCH; }

pid_t read_pid(const toolt::TempDir &d)
{
    // The final newline shows that the number is complete, so a half-written pid is never used.
    // Callers must check for the -1 given after about 3 seconds, as kill() takes -1 to mean every
    // process it may signal.
    for (int i = 0; i < 300; i++) {
        std::string s = d.read("pid");
        if (!s.empty() && s.back() == '\n') return static_cast<pid_t>(std::atoi(s.c_str()));
        usleep(10000);
    }
    return -1;
}

// Tests depend on details here: 555-0001 is also dialled without its dash, 5550006 connects
// without an echo, and the half-second delay of 5550009 must outlast the first silence check in
// the cancel test.
const char *BOOK =
    "# test phone book\n"
    "555-0001  CONNECT 2400 echo\n"
    "5550002   BUSY\n"
    "5550003   NO CARRIER\n"
    "5550004   NO DIALTONE\n"
    "5550005   VOICE\n"
    "5550006   CONNECT\n"
    "5550007   CONNECT 9600 noeol\n"
    "5550008   SILENT\n"
    "5550009   BUSY delay=0.5\n"
    "5550010   NO ANSWER\n";

} // namespace

// The rows share one simulator and their order matters: S7 is read back after being set, A/
// repeats the dial just before it, and V0, Q1 and ATZ change how later answers look.
TEST(ModemSim, AnswersCommandsWithVerboseAndNumericResults)
{
    Sim m;
    ASSERT_NO_FATAL_FAILURE(m.start(BOOK));
    // Echo is on until told otherwise.
    EXPECT_EQ(m.ask("ATE0\r", 11), "ATE0\r\r\nOK\r\n");
    struct Case { const char *cmd; const char *answer; } cases[] = {
        {"AT\r", "\r\nOK\r\n"},
        {"at\r", "\r\nOK\r\n"},
        {"AT S7=45 S0=0 L1 V1 X4 &c1 E0 Q0\r", "\r\nOK\r\n"},
        {"ATS7?\r", "\r\n045\r\n\r\nOK\r\n"},
        {"ATS7=300\r", "\r\nERROR\r\n"},
        {"AT&\r", "\r\nERROR\r\n"},
        {"AT!\r", "\r\nERROR\r\n"},
        {"noise\rAT\r", "\r\nOK\r\n"},          // text without AT is ignored
        {"ATX\bH0\r", "\r\nOK\r\n"},             // backspace edits the line
        {"ATO\r", "\r\nNO CARRIER\r\n"},         // no call to return to
        {"ATDT5550002\r", "\r\nBUSY\r\n"},
        {"A/", "\r\nBUSY\r\n"},                  // repeats the last command
        {"ATV0\r", "0\r"},
        {"ATDT5550002\r", "7\r"},
        {"ATQ1\r", ""},
        {"ATQ0V1\r", "\r\nOK\r\n"},
        {"ATZ\r", "\r\nOK\r\n"},
        {"AT\r", "AT\r\r\nOK\r\n"},              // ATZ turned echo back on
    };
    // For ATQ1 the expected length is 0, so this row alone proves little. A stray answer would
    // turn up in front of the next row's text and fail there.
    for (const auto &c : cases)
        EXPECT_EQ(m.ask(c.cmd, strlen(c.answer)), c.answer) << "command " << c.cmd;
}

TEST(ModemSim, DialOutcomesFollowThePhoneBook)
{
    Sim m;
    ASSERT_NO_FATAL_FAILURE(m.start(BOOK));
    m.ask("ATE0\r", 11);
    struct Case { const char *cmd; const char *answer; bool online; } cases[] = {
        {"ATDT555-0001\r", "\r\nCONNECT 2400\r\n", true},
        {"ATDT5550002\r", "\r\nBUSY\r\n", false},
        {"ATDP 555 0003\r", "\r\nNO CARRIER\r\n", false},
        {"ATD5550004\r", "\r\nNO DIALTONE\r\n", false},
        {"ATDT5550005\r", "\r\nVOICE\r\n", false},
        {"ATDT5550006\r", "\r\nCONNECT\r\n", true},
        {"ATDT5550010\r", "\r\nNO ANSWER\r\n", false},
        {"ATDT1234567\r", "\r\nNO CARRIER\r\n", false},  // not in the book
    };
    for (const auto &c : cases) {
        EXPECT_EQ(m.ask(c.cmd, strlen(c.answer)), c.answer) << c.cmd;
        if (c.online) {
            // The call must be left and hung up before the next row, since dialling with a call
            // still held gives ERROR. Only 555-0001 has the echo bridge that sends the pluses
            // back.
            ASSERT_NO_FATAL_FAILURE(m.escape(strcmp(c.cmd, "ATDT555-0001\r") == 0 ? "+++" : ""));
            EXPECT_EQ(m.ask("ATH\r", 6), "\r\nOK\r\n");
        }
    }
    // A connect line may come without its line end.
    EXPECT_EQ(m.ask("ATDT5550007\r", 14), "\r\nCONNECT 9600");
    // The 14 bytes above end with the last digit of 9600; this silence shows that no CR LF follows
    // late.
    EXPECT_EQ(tst::drain(m.line, 300ms), "");
}

TEST(ModemSim, AnyByteCancelsADialThatHasNotAnswered)
{
    Sim m;
    ASSERT_NO_FATAL_FAILURE(m.start(BOOK));
    m.ask("ATE0\r", 11);
    // One number never answers and the other would say BUSY after 0.5 s. The 250 ms check ends
    // before that answer is due, and the 500 ms one at the end runs past it.
    for (const char *num : {"5550008", "5550009"}) {
        m.send(std::string("ATDT") + num + "\r");
        EXPECT_EQ(tst::drain(m.line, 250ms), "") << num;
        EXPECT_EQ(m.ask("\r", 14), "\r\nNO CARRIER\r\n") << num;
        // and the delayed answer never comes afterwards
        EXPECT_EQ(m.ask("AT\r", 6), "\r\nOK\r\n") << num;
        EXPECT_EQ(tst::drain(m.line, 500ms), "") << num;
    }
}

TEST(ModemSim, EscapeNeedsGuardTimeOnBothSides)
{
    Sim m;
    ASSERT_NO_FATAL_FAILURE(m.start(BOOK));
    m.ask("ATE0\r", 11);
    ASSERT_EQ(m.ask("ATDT5550001\r", 16), "\r\nCONNECT 2400\r\n");
    EXPECT_EQ(m.ask("hello", 5), "hello");
    // No pause before the pluses, then pluses followed at once by more data:
    // both are call data.
    usleep(200000);
    // The leading "a" breaks the quiet needed before the pluses.
    m.send("a+++");
    EXPECT_EQ(tst::drain(m.line, 400ms), "a+++");
    usleep(200000);
    // Here the quiet before is long enough, but the "b" in the same write breaks the quiet after.
    // The 400 ms drain leaves ample time for a wrongly given OK to show up.
    m.send("+++b");
    EXPECT_EQ(tst::drain(m.line, 400ms), "+++b");
    // Done properly it returns to command mode; ATO goes back to the call.
    ASSERT_NO_FATAL_FAILURE(m.escape("+++"));
    EXPECT_EQ(m.ask("AT\r", 6), "\r\nOK\r\n");
    // The call is only suspended, so a new dial is refused until ATH. The same number gives BUSY
    // at the end of the test, once the call is really over.
    EXPECT_EQ(m.ask("ATDT5550002\r", 9), "\r\nERROR\r\n");
    EXPECT_EQ(m.ask("ATO\r", 16), "\r\nCONNECT 2400\r\n");
    EXPECT_EQ(m.ask("again", 5), "again");
    ASSERT_NO_FATAL_FAILURE(m.escape("+++"));
    EXPECT_EQ(m.ask("ATH\r", 6), "\r\nOK\r\n");
    EXPECT_EQ(m.ask("ATDT5550002\r", 8), "\r\nBUSY\r\n");
}

TEST(ModemSim, HangingUpEndsTheBridgedProgram)
{
    for (bool by_dtr : {false, true}) {
        SCOPED_TRACE(by_dtr ? "DTR drop" : "ATH");
        Sim m;
        // The shell writes its own pid and then exec turns that same process into cat, so the
        // recorded pid is that of the bridged program and not of a wrapper.
        std::string book = "5551 CONNECT 4800 exec=echo $$ > " + m.dir.path + "/pid; exec cat\n";
        ASSERT_NO_FATAL_FAILURE(m.start(book));
        m.ask("ATE0\r", 11);
        ASSERT_EQ(m.ask("ATDT5551\r", 16), "\r\nCONNECT 4800\r\n");
        pid_t pid = read_pid(m.dir);
        ASSERT_GT(pid, 0);
        m.send("ping\r");
        EXPECT_NE(m.upto("ping").find("ping"), std::string::npos);
        // Clears whatever else comes back for "ping", because escape() compares its answer
        // exactly.
        tst::drain(m.line, 100ms);
        if (by_dtr) {
            m.set_speed(B0);
            // The simulator notices the speed change in its own time. Without this wait, the AT
            // below could reach it while DTR still counted as up.
            ASSERT_TRUE(m.logged("dtr drop\n"));
            m.send("AT\r");                     // ignored while DTR is down
            EXPECT_EQ(tst::drain(m.line, 300ms), "");
            m.set_speed(B38400);
            ASSERT_TRUE(m.logged("dtr up\n"));
        } else {
            ASSERT_NO_FATAL_FAILURE(m.escape("+++"));   // the far end's echo
            EXPECT_EQ(m.ask("ATH\r", 6), "\r\nOK\r\n");
        }
        // The program may end a little after the hang-up is reported, so it gets about 2 seconds
        // to disappear.
        for (int i = 0; i < 200 && !gone(pid); i++) usleep(10000);
        EXPECT_TRUE(gone(pid));
        EXPECT_EQ(m.ask("AT\r", 6), "\r\nOK\r\n");
        std::string log = m.dir.read("log");
        EXPECT_NE(log.find(by_dtr ? "hangup DTR drop" : "hangup ATH"), std::string::npos) << log;
    }
}

TEST(ModemSim, BridgesACallToATcpPort)
{
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(ls, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at zero, so the system picks a free one and getsockname() reads it back.
    // Listening starts before the dial, so the simulator's connection finds the socket ready.
    ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(ls, 1), 0);
    socklen_t len = sizeof a;
    getsockname(ls, reinterpret_cast<sockaddr *>(&a), &len);
    int port = ntohs(a.sin_port);

    Sim m;
    ASSERT_NO_FATAL_FAILURE(m.start("77 CONNECT 14400 tcp=127.0.0.1:" + std::to_string(port) + "\n"
                                    "78 CONNECT 14400 tcp=1\n"));
    m.ask("ATE0\r", 11);
    ASSERT_EQ(m.ask("ATDT77\r", 17), "\r\nCONNECT 14400\r\n");
    // accept() has no time limit, so it is reached only after the CONNECT line has been seen.
    int peer = accept(ls, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    m.send("ping");
    std::string got;
    tst::read_until(peer, got, 2000ms, [](const std::string &s) { return s.size() >= 4; });
    EXPECT_EQ(got, "ping");
    ASSERT_EQ(write(peer, "pong", 4), 4);
    EXPECT_EQ(m.upto("pong"), "pong");
    close(peer);
    // Nothing was sent to cause this: the far end closing its socket is enough to end the call.
    EXPECT_EQ(m.upto("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
    // Nothing listening: the call fails instead of connecting.
    EXPECT_EQ(m.ask("ATDT78\r", 14), "\r\nNO CARRIER\r\n");
    close(ls);
}

TEST(ModemSim, BuiltInLoginPrompt)
{
    Sim m;
    ASSERT_NO_FATAL_FAILURE(m.start("5551000 CONNECT 19200 login=guest:s3cret\n"));
    m.ask("ATE0\r", 11);
    m.send("ATDT5551000\r");
    EXPECT_EQ(m.upto("login: "), "\r\nCONNECT 19200\r\n\r\nlogin: ");
    // The name ends in CR LF here. The answer must show a single password prompt, so the LF must
    // not count as an empty password.
    m.send("guest\r\n");
    EXPECT_EQ(m.upto("Password: "), "guest\r\nPassword: ");
    m.send("wrong\r");
    // the password is not echoed
    EXPECT_EQ(m.upto("login: "), "\r\n\r\nLogin incorrect\r\nlogin: ");
    m.send("guest\r");
    m.upto("Password: ");
    m.send("s3cret\r");
    EXPECT_EQ(m.upto("$ "), "\r\nWelcome, guest.\r\n$ ");
    m.send("echo hi\r");
    EXPECT_EQ(m.upto("$ "), "echo hi\r\nhi\r\n$ ");
    m.send("exit\r");
    EXPECT_EQ(m.upto("NO CARRIER\r\n"), "exit\r\nlogout\r\n\r\nNO CARRIER\r\n");

    // Three wrong passwords end the call.
    std::string log = m.dir.read("log");
    // The password appears as one asterisk per character, six here, with its line end still
    // visible. The next check makes sure the plain text is nowhere in the log.
    EXPECT_NE(log.find("data \"******\\r\"\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;

    m.send("ATDT5551000\r");
    m.upto("login: ");
    // All three attempts go in one write, so the simulator has to take them line by line as its
    // prompts change. After the last failure NO CARRIER must follow directly, with no further
    // login prompt.
    m.send("guest\rbad\rguest\rbad\rguest\rbad\r");
    std::string got = m.upto("NO CARRIER\r\n");
    EXPECT_NE(got.find("incorrect\r\n\r\nNO CARRIER\r\n"), std::string::npos) << got;
    EXPECT_EQ(m.ask("AT\r", 6), "\r\nOK\r\n");
}

TEST(ModemSim, LogsWhatTheComputerSent)
{
    Sim m;
    ASSERT_NO_FATAL_FAILURE(m.start(BOOK));
    m.ask("ATE0\r", 11);
    m.ask("ATDT 555-0002\r", 8);
    m.ask("ATDT5550001\r", 16);
    // Waiting for all 7 echoed bytes makes sure that the simulator has received the data before
    // the log is read.
    m.ask("data\x01\r\n", 7);
    std::string log = m.dir.read("log");
    for (const char *want : {"cmd \"ATE0\"\n", "cmd \"ATDT 555-0002\"\n", "dial \"5550002\" -> BUSY\n",
                             "result \"BUSY\"\n", "dial \"5550001\" -> CONNECT 2400\n",
                             "data \"data\\x01\\r\\n\"\n"})
        EXPECT_NE(log.find(want), std::string::npos) << want << " in\n" << log;
    // The raw log holds exactly the bytes sent, with no escaping and none of the simulator's
    // answers, while the event log writes \x01 as text and reduces the dialled number to its
    // digits.
    EXPECT_EQ(m.dir.read("raw"), "ATE0\rATDT 555-0002\rATDT5550001\rdata\x01\r\n");
}

TEST(ModemSim, PublishesALinkAndCleansUpOnTerminate)
{
    Sim m;
    std::string link = m.dir.path + "/ttyS9";
    ASSERT_NO_FATAL_FAILURE(m.start("1 CONNECT 300 exec=echo $$ > " + m.dir.path + "/pid; exec sleep 100\n",
                                    {"--link", link}));
    // readlink() adds no terminating zero; the cleared array and the byte held back provide it.
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), m.slave);
    m.ask("ATE0\r", 11);
    ASSERT_EQ(m.ask("ATD1\r", 15), "\r\nCONNECT 300\r\n");
    pid_t pid = read_pid(m.dir);
    ASSERT_GT(pid, 0);
    kill(m.proc.pid, SIGTERM);
    EXPECT_EQ(m.proc.wait(3000ms), 0);
    // Checked at once, without polling: the simulator must have ended its bridged program before
    // it exits.
    EXPECT_TRUE(gone(pid));
    struct stat st;
    // lstat() looks at the link itself. stat() would also fail on a link left behind whose pty has
    // gone, and so would hide it.
    EXPECT_NE(lstat(link.c_str(), &st), 0);
}

// greet= holds the login prompt back after the connect line, as a remote
// system greets only once the modems have settled.
TEST(ModemSim, LoginPromptAfterTheGreetDelay)
{
    Sim m;
    ASSERT_NO_FATAL_FAILURE(m.start("5551000 CONNECT 19200 greet=0.6 login=guest:s3cret\n"));
    m.ask("ATE0\r", 11);
    m.send("ATDT5551000\r");
    EXPECT_EQ(m.upto("CONNECT 19200\r\n"), "\r\nCONNECT 19200\r\n");
    // Half the 0.6 s delay: not even the line end before the prompt may have come yet.
    EXPECT_EQ(m.upto("login: ", 300ms), "");
    EXPECT_EQ(m.upto("login: ", 1500ms), "\r\nlogin: ");
}

TEST(ModemSim, RejectsABadPhoneBookOrLink)
{
    struct Case { const char *book; const char *msg; } cases[] = {
        {"1 BUSY\n2 RINGING\n", ":2: unknown outcome RINGING"},
        {"1 CONNECT 2400 login=nopass\n", ":1: login wants USER:PASSWORD"},
        {"1 BUSY echo\n", ":1: only CONNECT takes a bridge"},
        {"\n\n1 CONNECT tcp=99999\n", ":3: bad tcp address"},
        {"1 BUSY delay=soon\n", ":1: bad delay"},
        {"1 CONNECT greet=later login=a:b\n", ":1: bad greet"},
    };
    {
        // A link path where a plain file lies is refused, and the file kept.
        toolt::TempDir d;
        std::string f = d.file("ttyS9", "keep");
        toolt::Child p;
        toolt::spawn(p, {TOOLS_BIN_DIR "/modemsim", "--link", f}, -1, -1, -1);
        EXPECT_EQ(p.wait(), 1);
        EXPECT_EQ(d.read("ttyS9"), "keep");
    }
    for (const auto &c : cases) {
        toolt::TempDir d;
        std::string book = d.file("book", c.book);
        int e[2];
        ASSERT_EQ(pipe(e), 0);
        toolt::Child p;
        toolt::spawn(p, {TOOLS_BIN_DIR "/modemsim", "--book", book}, -1, -1, e[1]);
        close(e[1]);
        // Reads to end of file before waiting, so the simulator cannot block on a full pipe. This
        // needs the parent's write end closed first.
        std::string err = toolt::slurp(e[0]);
        close(e[0]);
        EXPECT_EQ(p.wait(), 2) << c.book;
        EXPECT_NE(err.find(book + c.msg), std::string::npos) << err;
    }
}

TEST(ModemSim, LoginCanLeadToAProgram)
{
    Sim m;
    ASSERT_NO_FATAL_FAILURE(m.start("5552 CONNECT login=guest:pw exec=echo started\n"));
    m.ask("ATE0\r", 11);
    m.send("ATDT5552\r");
    EXPECT_EQ(m.upto("login: "), "\r\nCONNECT\r\n\r\nlogin: ");
    m.send("guest\rpw\r");
    // The program's output, then its end hangs the call up.
    std::string got = m.upto("NO CARRIER\r\n");
    // The name is echoed but the password is not, even though both were sent before the password
    // prompt appeared.
    EXPECT_EQ(got, "guest\r\nPassword: \r\nWelcome, guest.\r\nstarted\r\n\r\nNO CARRIER\r\n");
}

TEST(ModemSim, WithoutAPhoneBookEveryNumberAnswers)
{
    {
        Sim m;
        // An empty book text makes start() leave out --book altogether, so this is the simulator's
        // default: CONNECT 9600 with an echo.
        ASSERT_NO_FATAL_FAILURE(m.start(""));
        m.ask("ATE0\r", 11);
        EXPECT_EQ(m.ask("ATDT12345\r", 16), "\r\nCONNECT 9600\r\n");
        EXPECT_EQ(m.ask("echoed", 6), "echoed");
    }
    {
        Sim m;
        ASSERT_NO_FATAL_FAILURE(m.start("", {"--login", "ann:pw"}));
        m.ask("ATE0\r", 11);
        m.send("ATDT999\r");
        EXPECT_EQ(m.upto("login: "), "\r\nCONNECT 9600\r\n\r\nlogin: ");
        m.send("ann\rpw\r");
        EXPECT_NE(m.upto("$ ").find("Welcome, ann.\r\n$ "), std::string::npos);
    }
}

TEST(ModemSim, ServesAMasterItIsGiven)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    int o[2];
    ASSERT_EQ(pipe(o), 0);
    toolt::Child p;
    // The master becomes the child's standard input, hence descriptor 0 for --fd.
    toolt::spawn(p, {TOOLS_BIN_DIR "/modemsim", "--fd", "0"}, master, o[1], -1);
    close(o[1]);
    std::string path;
    tst::read_until(o[0], path, 5000ms, [](const std::string &s) { return s.find('\n') != std::string::npos; });
    close(o[0]);
    ASSERT_FALSE(path.empty());
    path.pop_back();
    EXPECT_EQ(path, ptsname(master));
    // The test never unlocks the pty, so on Linux this open works only because the simulator has
    // done it.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    // Unlike Sim::start(), this leaves the line's modes as found, so the exact answer below also
    // depends on the simulator having set them up.
    ASSERT_EQ(write(fd, "AT\r", 3), 3);
    std::string got;
    tst::read_until(fd, got, 3000ms, [](const std::string &s) { return s.size() >= 9; });
    EXPECT_EQ(got, "AT\r\r\nOK\r\n");
    close(fd);
    close(master);
    kill(p.pid, SIGTERM);
    EXPECT_EQ(p.wait(), 0);
}
