// The whole run as an ordinary user with a setgid copy of velotra: only the
// program's group may use the serial device and the lock directory.
#include "terminal_harness.h"

#include <sys/stat.h>

#include "support/users.h"

using namespace e2e;

namespace {

TEST(TerminalPrivileged, SetgidInstallRunByAnOrdinaryUser)
{
    if (!tst::is_root())
        GTEST_SKIP() << "needs root to make the test user and the setgid copy";

    // A setgid program ignores VELOTRA_LIBDIR (the harness points it at a
    // directory without this configuration): the global file must come from
    // the compiled library directory.
    Installed inst;
    const tst::User &u = inst.user;
    gid_t group = inst.group;
    Config c;
    c.args = {inst.name};
    inst.apply(c);
    Velotra v(c);
    ASSERT_TRUE(v.ready()) << v.screen->text() << v.err();
    EXPECT_EQ(v.err(), "");

    // The lock file was made with the program's group rights but belongs to
    // the user, and names the user.
    struct stat sb;
    ASSERT_EQ(stat(v.lockfile().c_str(), &sb), 0);
    EXPECT_EQ(sb.st_uid, u.uid);
    EXPECT_EQ(sb.st_mode & 07777, 0644u);
    std::string lock = tst::read_file(v.lockfile());
    char want[64];
    snprintf(want, sizeof want, "%05d velotra velotest\n", v.pid);
    EXPECT_EQ(lock, want);

    // In terminal mode the user's ids are in force: the effective group is
    // the user's own (the program's group is kept only to switch back for
    // the lock file and the device at exit).
    std::string status = tst::read_file("/proc/" + std::to_string(v.pid) + "/status");
    size_t g = status.find("Gid:");
    ASSERT_NE(g, std::string::npos);
    unsigned rg, egid;
    ASSERT_EQ(sscanf(status.c_str() + g, "Gid:\t%u\t%u", &rg, &egid), 2);
    EXPECT_EQ(egid, u.gid) << status.substr(g, 40);

    v.type("\001x");
    ASSERT_TRUE(v.wait_exit());
    EXPECT_EQ(v.status, 0) << v.err();
    EXPECT_EQ(v.modem, "AT&F\rATZ\r");
    EXPECT_FALSE(tst::file_exists(v.lockfile()));
    ASSERT_EQ(stat(v.line.slave_path.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_uid, 0u);
    EXPECT_EQ(sb.st_gid, group);
    EXPECT_TRUE(same_modes(v.tty_now(), v.tty_before));
}

// Installed set-user-id root instead, the program may hand the device to the
// user for the run; the exit gives it back to its owner and group, also when
// a second SIGTERM cuts the orderly exit short.
TEST(TerminalPrivileged, DeviceOwnerGivenBackAtExit)
{
    if (!tst::is_root())
        GTEST_SKIP() << "needs root";
    Installed inst(true);
    const tst::User &u = inst.user;
    gid_t group = inst.group;

    enum { KEY, SIGNAL, TWO_SIGNALS };
    for (int how : {KEY, SIGNAL, TWO_SIGNALS}) {
        SCOPED_TRACE(how);
        bool by_signal = how != KEY;
        Config c;
        c.args = {inst.name};
        if (how == TWO_SIGNALS)
            c.conf = {"pu minit AT&F^M", "pu mreset ^M~~ATZ^M~"};  // a reset that takes a while
        inst.apply(c);
        Velotra v(c);
        ASSERT_TRUE(v.ready()) << v.screen->text() << v.err();
        struct stat sb;
        ASSERT_EQ(stat(v.line.slave_path.c_str(), &sb), 0);
        EXPECT_EQ(sb.st_uid, u.uid);
        EXPECT_EQ(sb.st_gid, u.gid);
        // The user, owner for the run, opens the device to everybody: the
        // exit puts its permissions back too.
        mode_t mode = sb.st_mode & 07777;
        ASSERT_EQ(chmod(v.line.slave_path.c_str(), 0666), 0);

        v.modem.clear();
        if (by_signal)
            kill(v.pid, SIGTERM);
        else
            v.type("\001x");
        if (how == TWO_SIGNALS) {
            EXPECT_TRUE(v.wait_modem("\r", 4000ms)) << "the reset string has begun";
            kill(v.pid, SIGTERM);
        }
        ASSERT_TRUE(v.wait_exit());
        EXPECT_EQ(v.status, by_signal ? 1 : 0) << v.err();
        ASSERT_EQ(stat(v.line.slave_path.c_str(), &sb), 0);
        EXPECT_EQ(sb.st_uid, 0u);
        EXPECT_EQ(sb.st_gid, group);
        EXPECT_EQ(sb.st_mode & 07777, mode);
        EXPECT_FALSE(tst::file_exists(v.lockfile()));
    }
}

// Without the group's rights the same user cannot use the device.
TEST(TerminalPrivileged, PlainBinaryCannotOpenTheGroupsDevice)
{
    if (!tst::is_root())
        GTEST_SKIP() << "needs root";
    gid_t group = tst::program_group();
    Config c;
    c.device_group = group;
    c.lock = false;
    Velotra v(c);
    ASSERT_TRUE(v.wait_exit());
    EXPECT_EQ(v.status, 1);
    EXPECT_NE(v.err().find("velotra: cannot open " + v.line.slave_path + ": Permission denied"),
              std::string::npos)
        << v.err();
}

} // namespace
