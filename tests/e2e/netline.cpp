// Serial ports on other machines: the real binary on --device rfc2217://,
// telnet:// and tcp:// lines, through a real console server (ser2net serving
// a pty the test plays the device on) and through a small recording server
// for what a pty cannot show.
#include "terminal_harness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <thread>
#include <sys/stat.h>

#include "support/rfc2217_server.h"
#include "support/ser2net.h"

using namespace e2e;

namespace {

constexpr char CTRL_A = '\001';

#define NEED_SER2NET()                                                                             \
    if (!tst::Ser2net::installed())                                                                \
    GTEST_SKIP() << "ser2net is not installed (scripts/setup.sh installs it)"

std::string all_bytes()
{
    std::string s;
    for (int b = 0; b < 256; b++)
        s += static_cast<char>(b);
    return s;
}

// A directory the user velotra runs as may write in.
struct UserDir {
    tst::TempDir dir{"velotra-net"};
    UserDir()
    {
        if (tst::is_root())
            (void)!chown(dir.path.c_str(), tst::test_user().uid, tst::test_user().gid);
    }
};

void leave(Velotra &v)
{
    v.type(std::string(1, CTRL_A) + "x");
    ASSERT_TRUE(v.wait_exit());
    EXPECT_EQ(v.status, 0) << v.err();
}

// Reads the device end until it holds want (or the deadline passes).
bool device_gets(Velotra &v, int fd, std::string &got, const std::string &want)
{
    return v.pump([&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            got.append(buf, static_cast<size_t>(n));
        return got.find(want) != std::string::npos;
    });
}

void nonblocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

TEST(NetLine, TextAndEveryByteValueThroughSer2net)
{
    NEED_SER2NET();
    tst::Ser2net s;
    ASSERT_TRUE(s.start());
    nonblocking(s.dev.master);
    UserDir d;
    std::string log = d.dir.file("session.log");
    Config c;
    c.args = {"--device", s.url(), "--log", log};
    Velotra v(c);
    ASSERT_TRUE(v.wait_screen("OFFLINE") && v.wait_terminal_mode()) << v.screen->text() << v.err();
    EXPECT_NE(v.screen->row(24).find("115200 8N1"), std::string::npos) << v.screen->row(24);

    s.dev.send("hello from the board\r\n");
    ASSERT_TRUE(v.wait_screen("hello from the board")) << v.screen->text();
    v.type("typed here");
    std::string got;
    ASSERT_TRUE(device_gets(v, s.dev.master, got, "typed here")) << got;
    EXPECT_EQ(got, "typed here") << "nothing but the payload reaches the device";

    // Every byte value, IAC among them, reaches the log unchanged.
    std::string want = "hello from the board\r\n" + all_bytes() + all_bytes() + "end";
    s.dev.send(all_bytes() + all_bytes() + "end");
    EXPECT_TRUE(v.pump([&] { return tst::read_file(log).size() >= want.size(); })) << tst::read_file(log).size();
    leave(v);
    EXPECT_TRUE(tst::read_file(log) == want) << "the log differs from what the device sent";
}

TEST(NetLine, SpeedAndFramingReachTheServersPort)
{
    NEED_SER2NET();
    tst::Ser2net s;
    ASSERT_TRUE(s.start());
    Config c;
    c.args = {"--device", s.url(), "--speed", "57600", "--mode", "7E2"};
    Velotra v(c);
    ASSERT_TRUE(v.wait_terminal_mode()) << v.screen->text() << v.err();
    // The pty behind the server, read while the session runs. A pty keeps
    // eight bits without parity whatever it is told: speed and stop bits show
    // the settings went through (the exact commands are checked against the
    // recording server).
    termios t{};
    EXPECT_TRUE(v.pump([&] {
        tcgetattr(s.dev.master, &t);
        return cfgetospeed(&t) == B57600 && (t.c_cflag & CSTOPB);
    })) << "speed " << cfgetospeed(&t) << " cflag " << std::oct << t.c_cflag;
    EXPECT_TRUE(v.pump([&] { return v.screen->row(24).find("57600 7E2") != std::string::npos; }))
        << v.screen->row(24);
    EXPECT_EQ(v.screen->text().find("did not take"), std::string::npos) << v.screen->text();
    leave(v);
}

TEST(NetLine, ServerRestartedLineLostThenBack)
{
    NEED_SER2NET();
    tst::Ser2net s;
    ASSERT_TRUE(s.start());
    nonblocking(s.dev.master);
    Config c;
    c.args = {"--device", s.url()};
    Velotra v(c);
    ASSERT_TRUE(v.wait_terminal_mode()) << v.screen->text() << v.err();
    s.dev.send("before\r\n");
    ASSERT_TRUE(v.wait_screen("before"));

    s.stop();
    ASSERT_TRUE(v.pump([&] { return v.screen->row(24).find("line lost") != std::string::npos; }))
        << v.screen->text();
    // Back, but busy with another client at first (velotra held still
    // meanwhile, so the other one is surely first): that is no line back,
    // and the server's refusal is not shown over and over.
    kill(v.pid, SIGSTOP);
    ASSERT_TRUE(s.start());
    int other = tst::connect_loopback(s.port);
    ASSERT_GE(other, 0);
    std::this_thread::sleep_for(300ms);
    kill(v.pid, SIGCONT);
    v.quiet(3000ms);
    EXPECT_NE(v.screen->row(24).find("line lost"), std::string::npos) << v.screen->text();
    EXPECT_EQ(v.shown.find("already in use"), std::string::npos);
    close(other);
    // It looks once a second; the deadline only guards against a hang.
    ASSERT_TRUE(v.pump([&] { return v.screen->row(24).find("line back") != std::string::npos; }, 10000ms))
        << v.screen->text();

    s.dev.send("after\r\n");
    ASSERT_TRUE(v.wait_screen("after")) << v.screen->text();
    v.type("k");
    std::string got;
    EXPECT_TRUE(device_gets(v, s.dev.master, got, "k")) << got;
    leave(v);
}

TEST(NetLine, ConnectionFailuresAreToldBeforeTheScreen)
{
    NEED_SER2NET();
    tst::Ser2net busy("");
    ASSERT_TRUE(busy.start());
    // The server's one client is somebody else: it says so and closes.
    int other = tst::connect_loopback(busy.port);
    ASSERT_GE(other, 0);
    std::this_thread::sleep_for(200ms);

    // A listener that takes one connection and leaves the rest waiting.
    int full = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof a;
    ASSERT_EQ(bind(full, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(full, 0), 0);
    ASSERT_EQ(getsockname(full, reinterpret_cast<sockaddr *>(&a), &alen), 0);
    int filler = tst::connect_loopback(ntohs(a.sin_port));
    ASSERT_GE(filler, 0);
    std::string slow = std::to_string(ntohs(a.sin_port));

    int refused = tst::free_port();
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> conf;
        std::string message;
    } cases[] = {
        {{"--device", "rfc2217://127.0.0.1:" + std::to_string(refused)}, {},
         "velotra: cannot connect to 127.0.0.1:" + std::to_string(refused) + ": connection refused\n"},
        {{"--device", "telnet://no-such-host.invalid:2000"}, {},
         "velotra: cannot connect to no-such-host.invalid:2000: name not found\n"},
        {{"--device", busy.url("tcp")}, {},
         "velotra: cannot connect to 127.0.0.1:" + std::to_string(busy.port) +
             ": closed by the server: Port already in use\n"},
        {{"--device", "rfc2217://127.0.0.1:" + slow}, {},
         "velotra: cannot connect to 127.0.0.1:" + slow + ": timed out after 5 seconds\n"},
        {{"--device", "tcp://127.0.0.1:" + std::to_string(refused)}, {"pr netlines No"},
         "velotra: network lines are switched off on this system\n"},
        {{"--device", "rfc2217://127.0.0.1"}, {},
         "velotra: --device rfc2217://127.0.0.1: give HOST:PORT after the scheme (an IPv6 address in brackets)\n"},
        {{"--device", "tcp://[::1]:0"}, {},
         "velotra: --device tcp://[::1]:0: the port must be a number from 1 to 65535\n"},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.args[1]);
        Config c;
        c.args = k.args;
        for (auto &l : k.conf)
            c.conf.push_back(l);
        Velotra v(c);
        ASSERT_TRUE(v.wait_exit());
        EXPECT_EQ(v.status, 1);
        EXPECT_EQ(v.err(), k.message);
        EXPECT_EQ(v.screen->text().find("OFFLINE"), std::string::npos) << "no screen";
    }
    close(other);
    close(filler);
    close(full);
}

// The exact com-port commands: from the recording server.
std::string sb(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes)
        s += static_cast<char>(b);
    return s;
}

TEST(NetLine, SettingsGoOutAsComPortCommands)
{
    tst::ComPortServer srv;
    Config c;
    // 65535 holds two IAC bytes, which a subnegotiation doubles.
    c.args = {"--device", "rfc2217://127.0.0.1:" + std::to_string(srv.port()), "--speed", "65535",
              "--mode", "7E2", "--flow", "rtscts"};
    Velotra v(c);
    ASSERT_TRUE(v.wait_terminal_mode()) << v.screen->text() << v.err();
    ASSERT_TRUE(srv.wait([&] { return srv.subnegs().size() >= 5; }));
    std::vector<std::string> want = {sb({44, 1, 0, 0, 255, 255}), sb({44, 2, 7}), sb({44, 3, 3}),
                                     sb({44, 4, 2}), sb({44, 5, 3})};
    EXPECT_EQ(srv.subnegs(), want);
    EXPECT_NE(srv.raw().find(sb({255, 250, 44, 1, 0, 0, 255, 255, 255, 255, 255, 240})), std::string::npos);
    // Binary both ways, no go-ahead, com-port control; no echo asked for.
    std::vector<std::string> verbs = srv.verbs();
    for (const char *w : {"WILL 0", "DO 0", "WILL 3", "DO 3", "WILL 44"})
        EXPECT_NE(std::find(verbs.begin(), verbs.end(), w), verbs.end()) << w;
    EXPECT_EQ(std::find(verbs.begin(), verbs.end(), "DO 1"), verbs.end());

    // Payload with IAC in it travels doubled; the server's own IAC arrives as one byte.
    srv.send("from\xff" "device\r\n");
    ASSERT_TRUE(v.wait_screen("device")) << v.screen->text();
    v.type("abc");
    EXPECT_TRUE(srv.wait([&] { return srv.payload() == "abc"; })) << srv.payload();
    leave(v);
}

// The session's line commands on a network line: DTR, RTS and BREAK leave
// as com-port commands, in the order the keys were typed.
TEST(NetLine, LineCommandsGoOutAsComPortCommands)
{
    tst::ComPortServer srv;
    Config c;
    c.args = {"--device", "rfc2217://127.0.0.1:" + std::to_string(srv.port()), "--pulse", "50"};
    Velotra v(c);
    ASSERT_TRUE(v.wait_terminal_mode()) << v.screen->text() << v.err();
    ASSERT_TRUE(srv.wait([&] { return srv.subnegs().size() >= 5; }));
    size_t before = srv.subnegs().size();
    auto sent = [&] {
        std::vector<std::string> all = srv.subnegs();
        return std::vector<std::string>(all.begin() + static_cast<long>(before), all.end());
    };
    const std::string a(1, CTRL_A);
    // DTR and RTS toggled twice each (off, then on again), a BREAK, a DTR
    // pulse; each key waits for the commands of the one before, as a person
    // typing them would.
    const struct {
        char key;
        std::vector<std::string> out;
    } steps[] = {
        {'d', {sb({44, 5, 9})}},  {'d', {sb({44, 5, 8})}},
        {'r', {sb({44, 5, 12})}}, {'r', {sb({44, 5, 11})}},
        {'k', {sb({44, 5, 5}), sb({44, 5, 6})}},
        {'D', {sb({44, 5, 9}), sb({44, 5, 8})}},
    };
    std::vector<std::string> want;
    for (const auto &st : steps) {
        v.type(a + st.key);
        want.insert(want.end(), st.out.begin(), st.out.end());
        EXPECT_TRUE(srv.wait([&] { return sent().size() >= want.size(); }, 15000ms)) << "after " << st.key;
    }
    EXPECT_EQ(sent(), want);
    // The session goes on: typed text still reaches the device.
    v.type("ok");
    EXPECT_TRUE(srv.wait([&] { return srv.payload() == "ok"; })) << srv.payload();
    leave(v);
}

TEST(NetLine, UnansweredSettingDoesNotHoldTheSession)
{
    tst::ComPortServer srv;
    srv.silent(1);   // SET-BAUDRATE never answered
    Config c;
    c.args = {"--device", "rfc2217://127.0.0.1:" + std::to_string(srv.port())};
    Velotra v(c);
    ASSERT_TRUE(v.wait_terminal_mode()) << v.screen->text() << v.err();
    v.type("abc");
    EXPECT_TRUE(srv.wait([&] { return srv.payload() == "abc"; })) << srv.payload();
    const std::string msg = "did not take the speed setting";
    ASSERT_TRUE(v.wait_screen(msg)) << v.screen->text();
    ASSERT_TRUE(v.pump([&] { return v.screen->text().find(msg) == std::string::npos; }));
    v.type("d");
    EXPECT_TRUE(srv.wait([&] { return srv.payload() == "abcd"; })) << srv.payload();
    v.quiet(1000ms);
    size_t first = v.shown.find(msg);
    EXPECT_EQ(v.shown.find(msg, first + 1), std::string::npos) << "told once";
    leave(v);
}

// The uid and gid a descriptor of pid was created with, for its sockets:
// the socket's inode carries its creator's file-system ids.
std::vector<std::pair<uid_t, gid_t>> socket_owners(pid_t pid)
{
    std::vector<std::pair<uid_t, gid_t>> out;
    std::string d = "/proc/" + std::to_string(pid) + "/fd";
    DIR *dir = opendir(d.c_str());
    if (!dir)
        return out;
    while (dirent *e = readdir(dir)) {
        std::string p = d + "/" + e->d_name;
        char target[64];
        ssize_t n = readlink(p.c_str(), target, sizeof target - 1);
        struct stat sb;
        if (n > 7 && std::string(target, 7) == "socket:" && stat(p.c_str(), &sb) == 0)
            out.emplace_back(sb.st_uid, sb.st_gid);
    }
    closedir(dir);
    return out;
}

TEST(NetLine, SetgidInstallConnectsWithTheUsersIds)
{
    if (!tst::is_root())
        GTEST_SKIP() << "needs root to make the test user and the setgid copy";
    tst::ComPortServer srv;
    Installed inst;
    Config c;
    c.args = {inst.name, "--device", "rfc2217://127.0.0.1:" + std::to_string(srv.port())};
    inst.apply(c);
    Velotra v(c);
    ASSERT_TRUE(v.wait_terminal_mode()) << v.screen->text() << v.err();
    ASSERT_TRUE(srv.wait([&] { return srv.connections() == 1; }));
    auto owners = socket_owners(v.pid);
    ASSERT_EQ(owners.size(), 1u);
    EXPECT_EQ(owners[0].first, inst.user.uid);
    EXPECT_EQ(owners[0].second, inst.user.gid) << "not the program's group " << inst.group;
    v.type("hi");
    EXPECT_TRUE(srv.wait([&] { return srv.payload() == "hi"; })) << srv.payload();
    leave(v);
}

} // namespace
