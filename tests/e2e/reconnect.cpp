// A line that goes away and comes back: the port is a symbolic link to a
// pty slave, as udev's names are links to the adapter of the moment.
// Unplugging closes the pty; plugging in points the link at a fresh one.
#include "script_support.h"

#include <dirent.h>
#include <sys/stat.h>

#include "support/modemsim.h"

using namespace e2e;

namespace {

constexpr char CTRL_A = '\001';

// The user velotra runs as (the harness's choice), who must own the device.
uid_t run_user()
{
    return tst::is_root() ? tst::test_user().uid : getuid();
}

// Points link at a fresh pty, as a new adapter appearing under the old name.
// The device is the user's, or root's and the group's alone when one is given.
tst::Pty plug_in(const std::string &link, gid_t group = static_cast<gid_t>(-1))
{
    tst::Pty dev = tst::open_pty(24, 80, true);
    if (group != static_cast<gid_t>(-1)) {
        if (chown(dev.slave_path.c_str(), 0, group) != 0 || chmod(dev.slave_path.c_str(), 0660) != 0)
            ADD_FAILURE() << "cannot give " << dev.slave_path << " to the group";
    } else {
        (void)!chown(dev.slave_path.c_str(), run_user(), static_cast<gid_t>(-1));
    }
    std::string tmp = link + ".new";
    unlink(tmp.c_str());
    if (symlink(dev.slave_path.c_str(), tmp.c_str()) != 0 || rename(tmp.c_str(), link.c_str()) != 0)
        ADD_FAILURE() << "cannot point " << link << " at " << dev.slave_path;
    return dev;
}

// What velotra has open that is named path.
bool holds(pid_t pid, const std::string &path)
{
    std::string d = "/proc/" + std::to_string(pid) + "/fd";
    DIR *dir = opendir(d.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (dirent *e = readdir(dir)) {
        char target[256];
        ssize_t n = readlink((d + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, n) == path)
            found = true;
    }
    closedir(dir);
    return found;
}

TEST(Reconnect, DirectLineUnpluggedAndPluggedInAgain)
{
    tst::TempDir devdir("velotra-dev");
    std::string link = devdir.file("ttyUSB0");
    tst::Pty dev = plug_in(link);

    Config c;
    c.args = {"--device", link, "--speed", "57600", "--mode", "8N2"};
    Velotra v(c);
    ASSERT_TRUE(v.wait_screen("OFFLINE") && v.wait_terminal_mode()) << v.screen->text() << v.err();
    // The lock is named after the device the link leads to.
    std::string lock = v.lockdir + "/LCK.." + dev.slave_path.substr(dev.slave_path.rfind('/') + 1);
    std::string ours = tst::read_file(lock);
    char pid[16];
    snprintf(pid, sizeof pid, "%05d ", v.pid);
    EXPECT_EQ(ours.rfind(pid, 0), 0u) << ours;
    dev.send("from the first board\r\n");
    ASSERT_TRUE(v.wait_screen("from the first board")) << v.screen->text();

    // Unplugged: the status line says so, the descriptor is let go at once
    // (an adapter gets its old name back only then), the lock stays. The
    // name goes with the device (the pty's number may soon be another's).
    std::string old_path = dev.slave_path;
    EXPECT_TRUE(holds(v.pid, old_path));
    unlink(link.c_str());
    dev = tst::Pty();
    ASSERT_TRUE(v.pump([&] { return v.screen->row(24).find("line lost") != std::string::npos; }))
        << v.screen->text();
    EXPECT_FALSE(holds(v.pid, old_path));
    EXPECT_EQ(v.screen->text().find("Lost the serial line"), std::string::npos) << "no window with a status line";

    // Keys typed meanwhile go nowhere and are not kept for later.
    v.type("typed while lost");
    v.quiet(1500ms);
    EXPECT_EQ(tst::read_file(lock), ours);

    // Plugged in again as another device (the old number is taken by now),
    // whose lock another program holds: the line stays lost, its device
    // untouched, until that lock goes.
    tst::Pty blocker = tst::open_pty();
    tst::Pty dev2 = tst::open_pty(24, 80, true);
    (void)!chown(dev2.slave_path.c_str(), run_user(), static_cast<gid_t>(-1));
    std::string lock2 = v.lockdir + "/LCK.." + dev2.slave_path.substr(dev2.slave_path.rfind('/') + 1);
    ASSERT_NE(lock2, lock);
    std::string theirs = "  " + std::to_string(getpid()) + " other someone\n";
    tst::write_file(lock2, theirs, 0644);
    std::string tmp = link + ".new";
    ASSERT_EQ(symlink(dev2.slave_path.c_str(), tmp.c_str()), 0);
    ASSERT_EQ(rename(tmp.c_str(), link.c_str()), 0);
    v.quiet(2500ms);
    EXPECT_NE(v.screen->row(24).find("line lost"), std::string::npos) << v.screen->row(24);
    EXPECT_FALSE(holds(v.pid, dev2.slave_path));
    EXPECT_EQ(tst::read_file(lock2), theirs);
    EXPECT_EQ(tst::read_file(lock), ours);

    // Free: back with the same speed and framing, without flow control, and
    // talking; the lock moved to the device now open.
    unlink(lock2.c_str());
    // It looks once a second; this deadline only guards against a hang.
    ASSERT_TRUE(v.pump([&] { return v.screen->row(24).find("line back") != std::string::npos; }, 5000ms))
        << v.screen->text();
    EXPECT_TRUE(holds(v.pid, dev2.slave_path));
    EXPECT_EQ(tst::read_file(lock2), ours);
    EXPECT_FALSE(tst::file_exists(lock));
    termios t{};
    tcgetattr(dev2.slave, &t);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B57600));
    // A pty keeps 8 bits without parity whatever it is told; the stop bits
    // show the framing was applied.
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(v.screen->row(24).find("57600 8N2"), std::string::npos) << v.screen->row(24);

    dev2.send("from the second board\r\n");
    ASSERT_TRUE(v.wait_screen("from the second board")) << v.screen->text();
    v.type("k");
    std::string got;
    tst::read_until(dev2.master, got, 3000ms, [](const std::string &s) { return !s.empty(); });
    EXPECT_EQ(got, "k");
    // "line back" was for a moment.
    EXPECT_TRUE(v.pump([&] { return v.screen->row(24).find("Velotra 1.71") != std::string::npos; }))
        << v.screen->row(24);

    v.type(std::string(1, CTRL_A) + "x");
    ASSERT_TRUE(v.wait_exit());
    EXPECT_EQ(v.status, 0) << v.err();
    EXPECT_FALSE(tst::file_exists(lock2));
    EXPECT_TRUE(same_modes(v.tty_now(), v.tty_before));
}

// Leaving while the line is lost: lock removed, terminal given back, and
// nothing sent anywhere (no modem to hang up or reset).
TEST(Reconnect, LeavingWhileLostRestoresEverything)
{
    for (bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "SIGTERM" : "command key");
        Velotra v;
        ASSERT_TRUE(v.ready()) << v.screen->text();
        close(v.line.master);
        v.line.master = -1;
        ASSERT_TRUE(v.pump([&] { return v.screen->row(24).find("line lost") != std::string::npos; }))
            << v.screen->text();
        EXPECT_TRUE(tst::file_exists(v.lockfile()));
        if (by_signal)
            kill(v.pid, SIGTERM);
        else
            v.type(std::string(1, CTRL_A) + "x");
        ASSERT_TRUE(v.wait_exit());
        EXPECT_EQ(v.status, by_signal ? 1 : 0) << v.err();
        EXPECT_EQ(v.screen->text().find("Hanging up"), std::string::npos);
        EXPECT_FALSE(tst::file_exists(v.lockfile()));
        EXPECT_TRUE(same_modes(v.tty_now(), v.tty_before));
    }
}

// A modem session online through a dialled call loses its line: the call
// is gone with it, and after the line comes back the status line says
// offline.
TEST(Reconnect, ModemSessionComesBackOffline)
{
    tst::ModemSim sim("5551234 CONNECT 2400\n", tst::ModemSim::Line::Link);
    Entry e;
    e.name = "Home";
    e.number = "5551234";
    Config c = dial_config({e}, {"-d", "Home"}, {"pr port " + sim.link});
    c.also_before_start(
        [&sim](Velotra &v) { (void)!chown(sim.link.c_str(), v.run_uid, static_cast<gid_t>(-1)); });
    Velotra v(c);
    v.feed_step = 1;
    ASSERT_TRUE(v.pump([&] {
        std::string t = v.screen->text();
        return t.find("CONNECT 2400") != std::string::npos && t.find("Autodial") == std::string::npos &&
               t.find("ONLINE") != std::string::npos;
    })) << v.screen->text() << v.err();

    sim.stop();
    unlink(sim.link.c_str());
    ASSERT_TRUE(v.pump([&] { return v.screen->row(24).find("line lost") != std::string::npos; }))
        << v.screen->text();
    EXPECT_NE(v.screen->row(24).find("OFFLINE"), std::string::npos) << v.screen->row(24);

    tst::Pty dev = plug_in(sim.link);
    ASSERT_TRUE(v.pump([&] { return v.screen->row(24).find("line back") != std::string::npos; }, 5000ms))
        << v.screen->text();
    EXPECT_NE(v.screen->row(24).find("OFFLINE"), std::string::npos) << v.screen->row(24);
    // Nothing was sent to the new line: no init string, no hang-up.
    EXPECT_EQ(tst::drain(dev.master, 300ms), "");

    v.type(std::string(1, CTRL_A) + "x");
    ASSERT_TRUE(v.wait_exit());
    EXPECT_EQ(v.status, 0) << v.err();
    EXPECT_FALSE(tst::file_exists(v.lockdir + "/LCK..ttyS9"));
}

// Installed set-group-id and run by an ordinary user, on a device only the
// program's group may open: the line comes back because it is opened again
// with the program's ids, as at start, and the lock stays the user's.
TEST(Reconnect, SetgidInstallOpensTheLineAgainWithItsOwnIds)
{
    if (!tst::is_root())
        GTEST_SKIP() << "needs root to make the test user and the setgid copy";
    Installed inst;
    tst::TempDir devdir("velotra-dev");
    std::string link = devdir.file("ttyS7");
    tst::Pty dev = plug_in(link, inst.group);
    Config c;
    c.args = {inst.name};
    inst.apply(c, "pr port " + link + "\n");
    Velotra v(c);
    ASSERT_TRUE(v.wait_screen("Offline") && v.wait_terminal_mode()) << v.screen->text() << v.err();
    std::string lock = v.lockdir + "/LCK.." + dev.slave_path.substr(dev.slave_path.rfind('/') + 1);
    char want[64];
    snprintf(want, sizeof want, "%05d velotra velotest\n", v.pid);
    EXPECT_EQ(tst::read_file(lock), want);

    unlink(link.c_str());
    dev = tst::Pty();
    ASSERT_TRUE(v.pump([&] { return v.screen->row(24).find("line lost") != std::string::npos; }))
        << v.screen->text();
    tst::Pty dev2 = plug_in(link, inst.group);
    ASSERT_TRUE(v.pump([&] { return v.screen->row(24).find("line back") != std::string::npos; }, 5000ms))
        << v.screen->text();
    dev2.send("second device\r\n");
    ASSERT_TRUE(v.wait_screen("second device")) << v.screen->text();
    // The lock names the device open now (its number may be the old one).
    std::string lock2 = v.lockdir + "/LCK.." + dev2.slave_path.substr(dev2.slave_path.rfind('/') + 1);
    struct stat sb;
    ASSERT_EQ(stat(lock2.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_uid, inst.user.uid);
    EXPECT_EQ(tst::read_file(lock2), want);
    EXPECT_EQ(lock2 == lock, tst::file_exists(lock));

    v.type(std::string(1, CTRL_A) + "x");
    ASSERT_TRUE(v.wait_exit());
    EXPECT_EQ(v.status, 0) << v.err();
    EXPECT_FALSE(tst::file_exists(lock2));
    ASSERT_EQ(stat(dev2.slave_path.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_uid, 0u);
    EXPECT_EQ(sb.st_gid, inst.group);
}

} // namespace
