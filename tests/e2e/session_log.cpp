// The session log (--log): what the line said, on disk, exactly; with
// --log-timestamps a line at a time behind the local time; never a file the
// user could not write with their own ids.
#include "terminal_harness.h"

#include <random>
#include <regex>
#include <sys/stat.h>

using namespace e2e;

namespace {

constexpr char CTRL_A = '\001';

// A directory the user velotra runs as may write in.
struct LogDir {
    tst::TempDir dir{"velotra-log"};
    uid_t uid = tst::is_root() ? tst::test_user().uid : getuid();
    gid_t gid = tst::is_root() ? tst::test_user().gid : getgid();
    LogDir() { (void)!chown(dir.path.c_str(), uid, gid); }
    std::string file(const std::string &name) const { return dir.file(name); }
};

Config log_config(const std::vector<std::string> &args)
{
    Config c;
    c.args = args;
    return c;
}

void leave(Velotra &v)
{
    ASSERT_TRUE(v.wait_terminal_mode());
    v.type(std::string(1, CTRL_A) + "x");
    ASSERT_TRUE(v.wait_exit());
    EXPECT_EQ(v.status, 0) << v.err();
}

TEST(SessionLog, EveryByteReceivedIsAppendedUnchanged)
{
    LogDir d;
    std::string path = d.file("session.log");
    tst::write_file(path, "kept from before\n", 0644);
    (void)!chown(path.c_str(), d.uid, d.gid);

    // Every byte value, then a long run of binary, in pieces of all sizes.
    // The remote-exit sequence is left out: it would end the session.
    std::string sent;
    for (int b = 255; b >= 0; b--)
        sent += static_cast<char>(b);
    std::mt19937 rng(14);
    while (sent.size() < 100000)
        sent += static_cast<char>(rng() & 0xff);
    for (size_t p; (p = sent.find("\001\002\003\004")) != std::string::npos;)
        sent[p + 3] = '\005';

    Velotra v(log_config({"--log", path}));
    ASSERT_TRUE(v.ready()) << v.screen->text() << v.err();
    // Each piece is on disk while the session runs, within a second or so
    // (the deadline only guards a hang); meanwhile the screen is read, so
    // velotra is never held up drawing.
    std::string want = "kept from before\n";
    for (size_t off = 0, n = 1; off < sent.size(); off += n, n = n * 3 % 4093 + 1) {
        v.host(sent.substr(off, n));
        want += sent.substr(off, n);
        ASSERT_TRUE(v.pump([&] { return tst::read_file(path).size() >= want.size(); }, 10000ms)) << off;
    }
    leave(v);
    EXPECT_TRUE(tst::read_file(path) == want) << "log differs from what the device sent";
    struct stat sb;
    ASSERT_EQ(stat(path.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0644u) << "an existing file keeps its mode";
}

TEST(SessionLog, TimestampedLines)
{
    LogDir d;
    std::string path = d.file("stamped.log");
    Config c = log_config({"--log", path, "--log-timestamps"});
    // Local time half an hour off any whole-hour zone shows it is local.
    c.env = {"TZ=XYZ-5:30"};
    Velotra v(c);
    ASSERT_TRUE(v.ready()) << v.screen->text() << v.err();
    time_t before = time(nullptr);
    v.host("one\r\n");
    v.quiet(50ms);
    v.host("two\nthree\rstill three\r\n\r\nsplit\r");
    v.quiet(200ms);
    v.host("\nbell\a and tab\t\r\r\n");
    v.quiet(50ms);
    v.host("no end");
    ASSERT_TRUE(v.wait_screen("no end"));
    leave(v);
    time_t after = time(nullptr);

    struct stat sb;
    ASSERT_EQ(stat(path.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0600u);
    EXPECT_EQ(sb.st_uid, d.uid);

    std::string log = tst::read_file(path);
    const std::vector<std::string> lines = {"one", "two", "three\rstill three", "", "split",
                                            "bell\a and tab\t\r", "no end"};
    std::regex stamp(R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\.(\d{3}) )");
    std::string last;
    size_t pos = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        SCOPED_TRACE(i);
        size_t end = log.find('\n', pos);
        std::string line = log.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, stamp)) << line;
        EXPECT_EQ(line.substr(m.length(0)), lines[i]);
        std::string when = m.str(1) + "." + m.str(2);
        EXPECT_LE(last, when) << "stamps in order";
        last = when;
        struct tm tm {};
        ASSERT_NE(strptime(m.str(1).c_str(), "%Y-%m-%d %H:%M:%S", &tm), nullptr);
        time_t t = timegm(&tm) - (5 * 3600 + 30 * 60);
        EXPECT_TRUE(t >= before - 1 && t <= after + 1) << m.str(1);
        // The last line has no end: nothing follows it.
        EXPECT_EQ(end == std::string::npos, i + 1 == lines.size());
        pos = end + 1;
    }
}

// A log that cannot be had stops the start before the line is touched.
TEST(SessionLog, RefusedLogStopsTheStart)
{
    LogDir d;
    std::string readonly = d.file("readonly.log"), fifo = d.file("fifo"), fifo_read = d.file("fifo-read");
    tst::write_file(readonly, "", 0444);
    (void)!chown(readonly.c_str(), d.uid, d.gid);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(mkfifo(fifo_read.c_str(), 0666), 0);
    for (auto &f : {fifo, fifo_read})
        (void)!chown(f.c_str(), d.uid, d.gid);
    int reader = open(fifo_read.c_str(), O_RDONLY | O_NONBLOCK);
    const struct {
        std::string path, why;
    } cases[] = {
        {readonly, "Permission denied"},
        {fifo, "it is a FIFO"},
        {fifo_read, "it is a FIFO"},
        {"/dev/tty", "it is a terminal"},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.path);
        Velotra v(log_config({"--log", k.path}));
        ASSERT_TRUE(v.wait_exit());
        EXPECT_EQ(v.status, 1);
        EXPECT_EQ(v.err(), "velotra: cannot log to " + k.path + ": " + k.why + "\n");
        EXPECT_FALSE(tst::file_exists(v.lockfile()));
        EXPECT_EQ(v.modem, "");
    }
    close(reader);
    EXPECT_EQ(tst::read_file(readonly), "");
}

// The log cannot be written (a full disk): told once, the session goes on.
TEST(SessionLog, WriteErrorIsToldOnceAndTheSessionGoesOn)
{
    Velotra v(log_config({"--log", "/dev/full"}));
    ASSERT_TRUE(v.ready()) << v.screen->text() << v.err();
    const std::string msg = "Cannot write the log /dev/full: No space left on device";
    v.host("first\r\n");
    ASSERT_TRUE(v.wait_screen(msg)) << v.screen->text();
    ASSERT_TRUE(v.pump([&] { return v.screen->text().find(msg) == std::string::npos; }));
    v.host("second\r\n");
    ASSERT_TRUE(v.wait_screen("second"));
    v.quiet(2500ms);
    EXPECT_EQ(v.screen->text().find(msg), std::string::npos) << "told again";
    leave(v);
    EXPECT_EQ(v.err(), "");
}

// Installed set-group-id and run by an ordinary user: the log is the user's
// file, made with the user's ids, and a file only the program's group may
// write is out of reach.
TEST(SessionLog, SetgidInstallLogsWithTheUsersIds)
{
    if (!tst::is_root())
        GTEST_SKIP() << "needs root to make the test user and the setgid copy";
    LogDir d;
    std::string mine = d.file("mine.log"), groups = d.file("group.log");
    tst::write_file(groups, "", 0660);
    Installed inst;
    ASSERT_EQ(chown(groups.c_str(), 0, inst.group), 0);
    {
        Config c;
        c.args = {inst.name, "--log", mine};
        inst.apply(c);
        Velotra v(c);
        ASSERT_TRUE(v.ready()) << v.screen->text() << v.err();
        v.host("hello\r\n");
        ASSERT_TRUE(v.wait_screen("hello"));
        leave(v);
        struct stat sb;
        ASSERT_EQ(stat(mine.c_str(), &sb), 0);
        EXPECT_EQ(sb.st_uid, inst.user.uid);
        EXPECT_EQ(sb.st_gid, inst.user.gid);
        EXPECT_EQ(sb.st_mode & 07777, 0600u);
        EXPECT_EQ(tst::read_file(mine), "hello\r\n");
    }
    Config c;
    c.args = {inst.name, "--log", groups};
    inst.apply(c);
    Velotra v(c);
    ASSERT_TRUE(v.wait_exit());
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.err(), "velotra: cannot log to " + groups + ": Permission denied\n");
    EXPECT_FALSE(tst::file_exists(v.lockfile()));
    EXPECT_EQ(tst::read_file(groups), "");
}

} // namespace

namespace {

// A file-size limit: the log stops with one message, the session goes on
// and ends normally.
TEST(SessionLog, FileSizeLimitStopsTheLogNotTheSession)
{
    if (!tst::is_root())
        GTEST_SKIP() << "needs root to make the test user and the setgid copy";
    LogDir d;
    std::string path = d.file("big.log");
    Installed inst;
    std::string wrapper = d.file("limited");
    tst::write_file(wrapper, "#!/bin/sh\nulimit -f 8\nexec " + inst.prog + " \"$@\"\n", 0755);
    Config c;
    c.args = {"--commands", "--log", path, inst.name};
    inst.apply(c);
    c.program = wrapper;
    Velotra v(c);
    ASSERT_TRUE(v.ready()) << v.screen->text() << v.err();
    std::string flood;
    for (int i = 0; i < 400; i++)
        flood += std::string(70, 'x') + "\r\n";
    // The message is up for a moment only: look at every piece of the screen
    // output while the flood goes on.
    const std::string msg = "Cannot write the log " + path + ": File too large";
    v.feed_step = 256;
    ASSERT_TRUE(v.host_while(flood, [&] { return v.screen->text().find(msg.substr(0, 60)) != std::string::npos; },
                             15000ms))
        << v.screen->text();
    v.feed_step = 0;
    v.host("still here\r\n");
    ASSERT_TRUE(v.wait_screen("still here")) << v.screen->text();
    // The log cannot be switched on again, and the help window says why.
    auto status = [&] { return v.screen->row(v.screen->rows - 1); };
    v.type("\001l");
    ASSERT_TRUE(v.pump([&] { return status().find("log stopped") != std::string::npos; })) << status();
    v.type("\001z");
    ASSERT_TRUE(v.wait_screen("Any key closes this window")) << v.screen->text();
    EXPECT_NE(v.screen->text().find("stopped"), std::string::npos) << v.screen->text();
    v.type(" ");
    ASSERT_TRUE(v.pump([&] { return v.screen->text().find("Any key closes") == std::string::npos; }));
    leave(v);
    EXPECT_EQ(v.err(), "");
    struct stat sb;
    ASSERT_EQ(stat(path.c_str(), &sb), 0);
    EXPECT_LE(sb.st_size, 8 * 1024);
}

// A log removed during the session is made again, and the user told once.
TEST(SessionLog, RemovedLogIsWrittenAgain)
{
    LogDir d;
    std::string path = d.file("session.log");
    Velotra v(log_config({"--log", path}));
    ASSERT_TRUE(v.ready()) << v.screen->text() << v.err();
    v.host("before\r\n");
    ASSERT_TRUE(v.pump([&] { return tst::file_exists(path) && tst::read_file(path) == "before\r\n"; }, 5000ms));
    ASSERT_EQ(unlink(path.c_str()), 0);
    v.quiet(1200ms);
    v.host("after\r\n");
    const std::string msg = "The log " + path + " was removed; writing a new one";
    ASSERT_TRUE(v.wait_screen(msg.substr(0, 60))) << v.screen->text();
    ASSERT_TRUE(v.pump([&] { return tst::file_exists(path) && tst::read_file(path) == "after\r\n"; }, 5000ms))
        << (tst::file_exists(path) ? tst::read_file(path) : "no file");
    leave(v);
}

} // namespace
