// scripts/install.sh as an administrator runs it: which group velotra is
// made setgid to, and what the script says it did.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>

#include "support/run.h"
#include "support/users.h"

namespace {

tst::RunResult install(const std::string &dest, std::vector<std::string> more = {})
{
    tst::RunOpts o;
    o.program = SOURCE_DIR "/scripts/install.sh";
    o.args = {"--destdir", dest, "--prefix", "/usr", "--build", TOOLS_BIN_DIR};
    o.args.insert(o.args.end(), more.begin(), more.end());
    o.inherit_env = true;
    o.timeout = std::chrono::milliseconds(60000);
    return tst::run(o);
}

TEST(Install, NeverSetgidToGroupZero)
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
    tst::RunResult r = install(dest.path);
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
