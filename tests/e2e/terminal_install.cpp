// The install step: where the files go, with which owner and mode, and that
// an administrator's configuration survives a second install.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>

#include "support/run.h"
#include "support/users.h"

namespace {

tst::RunResult install(const std::string &dest, std::vector<std::string> group = {"--group", "velodev"})
{
    tst::RunOpts o;
    o.program = SOURCE_DIR "/scripts/install.sh";
    o.args = {"--destdir", dest, "--prefix", "/usr", "--build", TOOLS_BIN_DIR};
    o.args.insert(o.args.end(), group.begin(), group.end());
    o.inherit_env = true;
    o.timeout = std::chrono::milliseconds(60000);
    return tst::run(o);
}

TEST(TerminalInstall, PutsASetgidProgramManPageAndLibraryDirectory)
{
    if (!tst::is_root())
        GTEST_SKIP() << "installing needs root";
    gid_t group = tst::program_group();
    tst::TempDir dest("velotra-install");

    auto r = install(dest.path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    struct stat sb;
    std::string bin = dest.file("usr/bin/velotra");
    ASSERT_EQ(stat(bin.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 02755u);
    EXPECT_EQ(sb.st_uid, 0u);
    EXPECT_EQ(sb.st_gid, group);

    struct Want { const char *path; mode_t mode; } files[] = {
        {"usr/share/man/man1/velotra.1", 0644},
        {"var/lib/velotra/velorc.dfl", 0644},
        {"var/lib/velotra/velotra.users.example", 0644},
        {"var/lib/velotra", 040755},
    };
    for (auto &f : files) {
        ASSERT_EQ(stat(dest.file(f.path).c_str(), &sb), 0) << f.path;
        EXPECT_EQ(sb.st_mode & 047777, f.mode) << f.path;
        EXPECT_EQ(sb.st_uid, 0u) << f.path;
    }
    // The man page is a man page; the example configuration names a device.
    EXPECT_EQ(tst::read_file(dest.file("usr/share/man/man1/velotra.1")).rfind(".TH VELOTRA 1", 0), 0u);
    EXPECT_NE(tst::read_file(dest.file("var/lib/velotra/velorc.dfl")).find("pr port "), std::string::npos);
    // No access file: without one every user is admitted.
    EXPECT_FALSE(tst::file_exists(dest.file("var/lib/velotra/velotra.users")));

    // The installed program runs (-h needs no configuration).
    tst::RunOpts o;
    o.program = bin;
    o.args = {"-h"};
    auto h = tst::run(o);
    EXPECT_EQ(h.status, 1);
    EXPECT_NE(h.out.find("Usage: velotra"), std::string::npos) << h.out;

    // A second install keeps the administrator's configuration.
    tst::write_file(dest.file("var/lib/velotra/velorc.dfl"), "pr port /dev/ttyUSB3\n");
    r = install(dest.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(dest.file("var/lib/velotra/velorc.dfl")), "pr port /dev/ttyUSB3\n");
    ASSERT_EQ(stat(bin.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 02755u);
}

TEST(TerminalInstall, RefusesAGroupThatDoesNotExist)
{
    tst::TempDir dest("velotra-install");
    tst::RunOpts o;
    o.program = SOURCE_DIR "/scripts/install.sh";
    o.args = {"--destdir", dest.path, "--group", "no-such-group-velotra", "--build", TOOLS_BIN_DIR};
    o.inherit_env = true;
    auto r = tst::run(o);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("group no-such-group-velotra does not exist"), std::string::npos) << r.err;
    EXPECT_FALSE(tst::file_exists(dest.file("usr/local/bin/velotra")));
}

// Without --group: the serial devices' group, never group 0.
TEST(TerminalInstall, NeverSetgidToGroupZero)
{
    if (!tst::is_root())
        GTEST_SKIP() << "installing needs root";
    // The group the serial devices name, unless that is group 0.
    std::string want = "dialout";
    for (const char *dev : {"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyACM0"}) {
        struct stat sb;
        if (stat(dev, &sb) != 0)
            continue;
        if (sb.st_gid != 0)
            want = getgrgid(sb.st_gid)->gr_name;
        break;
    }
    struct group *g = getgrnam(want.c_str());
    if (!g)
        GTEST_SKIP() << "no group " << want << " on this system";
    gid_t want_gid = g->gr_gid;

    tst::TempDir dest("velotra-install");
    tst::RunResult r = install(dest.path, {});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    struct stat sb;
    ASSERT_EQ(stat(dest.file("usr/bin/velotra").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_gid, want_gid);
    EXPECT_NE(sb.st_gid, 0u);
    EXPECT_EQ(sb.st_mode & 07777, 02755u);
    // It says which group it took, and where everything went.
    EXPECT_NE(r.out.find("group " + want), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("installed " + dest.path + "/usr/bin/velotra (setgid " + want + ")"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(dest.path + "/var/lib/velotra/velorc.dfl"), std::string::npos) << r.out;

    // Group 0 asked for by name is refused, and nothing is installed.
    tst::TempDir dest2("velotra-install");
    r = install(dest2.path, {"--group", getgrgid(0)->gr_name});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("never made setgid to group"), std::string::npos) << r.err;
    EXPECT_FALSE(tst::file_exists(dest2.file("usr/bin/velotra")));
}

} // namespace
