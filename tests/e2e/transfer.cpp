// File transfers through the protocol table with the real lrzsz programs:
// velotra runs sz or rz on its end of the line, the test runs the other one
// on the far end, and the files must arrive byte for byte.
#include "terminal_harness.h"

#include <dirent.h>
#include <random>
#include <sys/socket.h>

using namespace e2e;

namespace {

bool have_lrzsz() { return access("/usr/bin/sz", X_OK) == 0 && access("/usr/bin/rz", X_OK) == 0; }

std::string random_bytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(gen() & 0xff);
    return s;
}

// The far end: a program on the line's master side, or (a sender) on a
// socket whose other end the test joins to the master. A sender run on the
// master itself would share the line's settings with velotra's end, which
// no real far end does: its own settings, put back as it ends, would throw
// away its last bytes before velotra's end had read them.
struct FarEnd {
    pid_t pid = -1;
    int status = -1;
    int sock = -1;
    FarEnd(const std::string &dir, std::vector<std::string> argv, int line = -1)
    {
        int sv[2] = {line, line};
        if (line < 0 && socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
            ADD_FAILURE() << "socketpair";
        pid = fork();
        if (pid == 0) {
            int fd = dup(sv[1]);
            dup2(fd, 0);
            dup2(fd, 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            if (chdir(dir.c_str()) != 0)
                _exit(126);
            std::vector<char *> a;
            for (auto &s : argv)
                a.push_back(s.data());
            a.push_back(nullptr);
            execv(a[0], a.data());
            _exit(127);
        }
        if (line < 0) {
            close(sv[1]);
            sock = sv[0];
        }
    }
    // Carries bytes both ways for a moment; the screen goes on being read.
    void relay(Velotra &v)
    {
        if (sock < 0) {
            v.quiet(20ms);
            return;
        }
        pollfd p[2] = {{v.line.master, POLLIN, 0}, {sock, POLLIN, 0}};
        if (poll(p, 2, 20) > 0) {
            char buf[8192];
            if (p[0].revents & POLLIN) {
                ssize_t n = read(v.line.master, buf, sizeof buf);
                if (n > 0)
                    (void)!write(sock, buf, static_cast<size_t>(n));
            }
            if (p[1].revents & POLLIN) {
                ssize_t n = read(sock, buf, sizeof buf);
                if (n > 0)
                    v.line.send(std::string(buf, static_cast<size_t>(n)));
            }
        }
        v.quiet(1ms);
    }
    bool done(Velotra &v, std::chrono::milliseconds d = 60000ms)
    {
        auto end = Clock::now() + d;
        while (Clock::now() < end) {
            relay(v);
            int st;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                pid = -1;
                // What it wrote last still goes across.
                for (int i = 0; i < 20; i++)
                    relay(v);
                return true;
            }
        }
        return false;
    }
    ~FarEnd()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (sock >= 0)
            close(sock);
    }
};

// A direct session whose configuration names the upload and download
// directories under the user's home (the download one not made yet).
struct Session {
    tst::TempDir far{"velotra-far"};
    std::string up, down;
    std::unique_ptr<Velotra> v;

    explicit Session(std::vector<std::string> more = {})
    {
        Config c;
        c.args = {"--device", "{line}"};
        c.args.insert(c.args.end(), more.begin(), more.end());
        c.conf.push_back("pu updir ~/up");
        c.conf.push_back("pu downdir ~/in/coming");
        c.before_start = [&](Velotra &w) {
            up = w.dir.file("home") + "/up";
            down = w.dir.file("home") + "/in/coming";
            mkdir(up.c_str(), 0755);
            if (chown(up.c_str(), w.run_uid, static_cast<gid_t>(-1)) != 0)
                ADD_FAILURE() << "chown";
        };
        v = std::make_unique<Velotra>(c);
    }
    bool up_and_running() { return v->wait_screen("OFFLINE") && v->wait_terminal_mode(); }
    void put_upload(const std::string &name, const std::string &data)
    {
        std::string p = up + "/" + name;
        tst::write_file(p, data);
        if (chown(p.c_str(), v->run_uid, static_cast<gid_t>(-1)) != 0)
            ADD_FAILURE() << "chown";
    }
};

// The window with the result has gone (after a few seconds).
void closed(Velotra &v)
{
    EXPECT_TRUE(v.pump([&] { return v.screen->text().find("Transfer ") == std::string::npos; }));
}

// Processes of velotra's session other than velotra and the session leader.
std::vector<pid_t> others_in_session(Velotra &v)
{
    std::vector<pid_t> found;
    pid_t sid = getsid(v.pid);
    DIR *d = opendir("/proc");
    while (dirent *e = readdir(d)) {
        pid_t p = static_cast<pid_t>(atoi(e->d_name));
        if (p <= 0 || p == v.pid || p == v.holder)
            continue;
        if (getsid(p) == sid)
            found.push_back(p);
    }
    closedir(d);
    return found;
}

TEST(Transfer, UploadWithSzArrivesThroughRzOnTheFarEnd)
{
    if (!have_lrzsz())
        GTEST_SKIP() << "lrzsz is not installed";
    Session s;
    ASSERT_TRUE(s.up_and_running()) << s.v->err();
    Velotra &v = *s.v;
    const std::string data = random_bytes(200 * 1024, 1);
    s.put_upload("board image.bin", data);

    v.type("\001s");
    ASSERT_TRUE(v.wait_screen("zmodem")) << v.screen->text();
    v.type("\r");
    ASSERT_TRUE(v.wait_screen("Send which file?")) << v.screen->text();
    v.read_line = false;
    auto rz = std::make_unique<FarEnd>(s.far.path, std::vector<std::string>{"/usr/bin/rz", "-q", "-y"},
                                       v.line.master);
    v.type("board image.bin\r");
    // sz ends once the far end has the whole file. (rz itself may then wait
    // for sz's last two bytes, which sz's own clean-up throws away on a
    // pseudo-terminal unless they were read at once.)
    ASSERT_TRUE(v.wait_screen("Transfer complete", 60000ms)) << v.screen->text();
    const std::string got = s.far.path + "/board image.bin";
    EXPECT_TRUE(v.pump([&] { return tst::file_exists(got) && tst::read_file(got).size() == data.size(); }));
    EXPECT_EQ(tst::read_file(got), data);
    rz.reset();

    // The session goes on on the same line.
    v.read_line = true;
    v.quiet(3500ms);
    v.modem.clear();
    v.type("after");
    EXPECT_TRUE(v.wait_modem("after"));
    v.type("\001x");
    ASSERT_TRUE(v.wait_exit());
}

TEST(Transfer, DownloadWithRzIntoTheDownloadDirectory)
{
    if (!have_lrzsz())
        GTEST_SKIP() << "lrzsz is not installed";
    Session s;
    ASSERT_TRUE(s.up_and_running()) << s.v->err();
    Velotra &v = *s.v;
    const std::string data = random_bytes(200 * 1024, 2);
    tst::write_file(s.far.path + "/log.bin", data);

    v.type("\001v");
    ASSERT_TRUE(v.wait_screen("Download")) << v.screen->text();
    v.read_line = false;
    v.type("\r");   // D, zmodem: the first download entry
    ASSERT_TRUE(v.wait_screen("zmodem download")) << v.screen->text();
    FarEnd sz(s.far.path, {"/usr/bin/sz", "-q", "log.bin"});
    ASSERT_TRUE(sz.done(v)) << v.screen->text();
    EXPECT_EQ(sz.status, 0);
    EXPECT_TRUE(v.wait_screen("Transfer complete")) << v.screen->text();
    std::string got = s.down + "/log.bin";
    EXPECT_EQ(tst::read_file(got), data);
    struct stat sb;
    ASSERT_EQ(stat(got.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_uid, v.run_uid) << "written with the user's ids";
    v.read_line = true;
    closed(v);
    v.type("\001x");
    ASSERT_TRUE(v.wait_exit());
}

// The host starts sz by itself: the download entry zauto names answers.
TEST(Transfer, ZmodemAutostartReceivesTheFile)
{
    if (!have_lrzsz())
        GTEST_SKIP() << "lrzsz is not installed";
    Session s;
    ASSERT_TRUE(s.up_and_running()) << s.v->err();
    Velotra &v = *s.v;
    const std::string data = random_bytes(50 * 1024, 3);
    tst::write_file(s.far.path + "/auto.bin", data);
    v.read_line = false;
    FarEnd sz(s.far.path, {"/usr/bin/sz", "-q", "auto.bin"});
    ASSERT_TRUE(sz.done(v)) << v.screen->text();
    EXPECT_EQ(sz.status, 0);
    EXPECT_TRUE(v.wait_screen("Transfer complete")) << v.screen->text();
    EXPECT_EQ(tst::read_file(s.down + "/auto.bin"), data);
    // No ZMODEM header was drawn as text.
    EXPECT_EQ(v.screen->text().find("B00"), std::string::npos) << v.screen->text();
    v.read_line = true;
    closed(v);
    v.type("\001x");
    ASSERT_TRUE(v.wait_exit());
}

TEST(Transfer, AutostartCanBeTurnedOff)
{
    if (!have_lrzsz())
        GTEST_SKIP() << "lrzsz is not installed";
    Session s({"--no-autostart"});
    ASSERT_TRUE(s.up_and_running()) << s.v->err();
    Velotra &v = *s.v;
    v.host("rz\r**\030B00000000000000\r\n");
    EXPECT_TRUE(v.wait_screen("B00000000000000")) << v.screen->text();
    v.quiet(500ms);
    EXPECT_EQ(v.screen->text().find("download"), std::string::npos);
    v.type("\001x");
    ASSERT_TRUE(v.wait_exit());
}

// Ctrl-C during a transfer that cannot finish: the program and all of its
// group are gone, and the session goes on.
TEST(Transfer, AbortLeavesNoProcessAndTheSessionGoesOn)
{
    if (!have_lrzsz())
        GTEST_SKIP() << "lrzsz is not installed";
    Session s;
    ASSERT_TRUE(s.up_and_running()) << s.v->err();
    Velotra &v = *s.v;
    s.put_upload("big.bin", random_bytes(200 * 1024, 4));
    v.type("\001s");
    ASSERT_TRUE(v.wait_screen("zmodem"));
    v.type("\r");
    ASSERT_TRUE(v.wait_screen("Send which file?"));
    v.type("big.bin\r");
    ASSERT_TRUE(v.wait_screen("zmodem upload")) << v.screen->text();
    ASSERT_TRUE(v.pump([&] { return !others_in_session(v).empty(); })) << "sz runs";
    v.type("\003");
    EXPECT_TRUE(v.wait_screen("Transfer aborted")) << v.screen->text();
    EXPECT_TRUE(others_in_session(v).empty());
    v.quiet(3500ms);
    v.modem.clear();
    v.type("still here");
    EXPECT_TRUE(v.wait_modem("still here"));
    v.type("\001x");
    ASSERT_TRUE(v.wait_exit());
    EXPECT_EQ(v.status, 0);
}

// The open file flags of descriptor fd of process pid ("flags:" of fdinfo).
long fd_flags(const std::string &pid, const std::string &fd)
{
    std::string info = tst::read_file("/proc/" + pid + "/fdinfo/" + fd);
    size_t at = info.find("flags:");
    return at == std::string::npos ? -1 : std::strtol(info.c_str() + at + 6, nullptr, 8);
}

// velotra keeps its line non-blocking; a program that borrows the line (here
// a protocol entry that reports the flags of its standard input down the
// line) gets it blocking, as programs expect, and velotra's is non-blocking
// again once it is over.
TEST(Transfer, ProgramOnTheLineGetsItBlocking)
{
    tst::TempDir bin{"velotra-flags"};
    const std::string prog = bin.file("flags.sh");
    tst::write_file(prog, "#!/bin/sh\nexec grep ^flags: /proc/self/fdinfo/0\n", 0755);
    Config c;
    c.args = {"--device", "{line}"};
    c.conf.push_back("pu pname4 NDNYflags");
    c.conf.push_back("pu pprog4 " + prog);
    Velotra v(c);
    ASSERT_TRUE(v.wait_screen("OFFLINE") && v.wait_terminal_mode()) << v.err();

    // velotra's own descriptor of the line.
    auto port_flags = [&] {
        std::string d = "/proc/" + std::to_string(v.pid) + "/fd";
        DIR *dir = opendir(d.c_str());
        long flags = -1;
        while (dir && (flags < 0)) {
            dirent *e = readdir(dir);
            if (!e)
                break;
            char target[256];
            ssize_t n = readlink((d + "/" + e->d_name).c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target, static_cast<size_t>(n)) == v.line.slave_path)
                flags = fd_flags(std::to_string(v.pid), e->d_name);
        }
        if (dir)
            closedir(dir);
        return flags;
    };
    long before = port_flags();
    ASSERT_GE(before, 0);
    EXPECT_TRUE(before & O_NONBLOCK) << std::oct << before;

    v.type("\001v");
    ASSERT_TRUE(v.wait_screen("Download")) << v.screen->text();
    v.type("\r");
    ASSERT_TRUE(v.wait_modem("flags:")) << v.screen->text();
    ASSERT_TRUE(v.pump([&] { return v.modem.find('\n', v.modem.find("flags:")) != std::string::npos; }));
    long lent = std::strtol(v.modem.c_str() + v.modem.find("flags:") + 6, nullptr, 8);
    EXPECT_FALSE(lent & O_NONBLOCK) << std::oct << lent;
    EXPECT_TRUE(v.wait_screen("Transfer complete")) << v.screen->text();
    long after = port_flags();
    EXPECT_TRUE(after & O_NONBLOCK) << std::oct << after;
    closed(v);
    v.type("\001x");
    ASSERT_TRUE(v.wait_exit());
}

TEST(Transfer, UploadOfAFileTheUserCannotReadIsRefused)
{
    if (!have_lrzsz())
        GTEST_SKIP() << "lrzsz is not installed";
    if (!tst::is_root())
        GTEST_SKIP() << "needs root to run as the test user";
    Session s;
    ASSERT_TRUE(s.up_and_running()) << s.v->err();
    Velotra &v = *s.v;
    std::string secret = s.far.path + "/secret";
    tst::write_file(secret, "root only");
    chmod(secret.c_str(), 0600);
    chmod(s.far.path.c_str(), 0755);
    v.type("\001s");
    ASSERT_TRUE(v.wait_screen("zmodem"));
    v.type("\r");
    ASSERT_TRUE(v.wait_screen("Send which file?"));
    v.type(secret + "\r");
    EXPECT_TRUE(v.wait_screen("Cannot read")) << v.screen->text();
    v.quiet(2500ms);
    EXPECT_EQ(v.modem.find("root only"), std::string::npos);
    EXPECT_EQ(v.modem.find("**\030B"), std::string::npos) << "sz never started";
    v.type("\001x");
    ASSERT_TRUE(v.wait_exit());
}

} // namespace
