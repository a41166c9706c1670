// Real id switching: a set-id copy of this test program runs as an ordinary
// user and exercises drop_privs, set_privs and sfopen on files that only the
// program's ids may read.
#include "base/privs.h"
#include "support/run.h"
#include "support/users.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tst;

namespace {
struct Ids {
    uid_t ru, eu, su;
    gid_t rg, eg, sg;
    bool operator==(const Ids &o) const
    {
        return ru == o.ru && eu == o.eu && su == o.su && rg == o.rg && eg == o.eg && sg == o.sg;
    }
};
Ids ids()
{
    Ids i;
    getresuid(&i.ru, &i.eu, &i.su);
    getresgid(&i.rg, &i.eg, &i.sg);
    return i;
}
} // namespace

// The leak checker cannot inspect a set-id process at exit (it is not
// dumpable); it stays on everywhere else.
extern "C" int __lsan_is_turned_off()
{
    return std::getenv("PRIVS_SECRET") != nullptr;
}

// Runs only inside the set-id copy started by the test below.
TEST(PrivsChild, InstalledCopy)
{
    const char *secret = std::getenv("PRIVS_SECRET");
    const char *userdir = std::getenv("PRIVS_USERDIR");
    if (!secret || !userdir)
        GTEST_SKIP() << "started by Privs.SetIdCopySwitchesForReal";
    real_uid = getuid();
    real_gid = getgid();
    eff_uid = geteuid();
    eff_gid = getegid();
    ASSERT_TRUE(eff_uid != real_uid || eff_gid != real_gid);
    const Ids start = ids();

    errno = 0;
    EXPECT_EQ(sfopen(secret, "r"), nullptr);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(ids(), start);

    FILE *fp = std::fopen(secret, "r");   // the program's own ids may read it
    ASSERT_NE(fp, nullptr);
    char buf[32] = "";
    EXPECT_NE(std::fgets(buf, sizeof buf, fp), nullptr);
    EXPECT_STREQ(buf, "secret\n");
    std::fclose(fp);

    // A file created through sfopen belongs to the user.
    std::string made = std::string(userdir) + "/made";
    fp = sfopen(made.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    std::fclose(fp);

    drop_privs();
    EXPECT_EQ(geteuid(), real_uid);
    EXPECT_EQ(getegid(), real_gid);
    errno = 0;
    EXPECT_EQ(std::fopen(secret, "r"), nullptr);
    EXPECT_EQ(errno, EACCES);
    set_privs();
    EXPECT_EQ(ids(), start);
    for (int i = 0; i < 1000; i++) {
        drop_privs();
        set_privs();
    }
    EXPECT_EQ(ids(), start);
    EXPECT_EQ(privs_dropped, 0);
}

TEST(Privs, SetIdCopySwitchesForReal)
{
    if (!is_root())
        GTEST_SKIP() << "needs root to make users and set-id copies";
    User u = test_user();
    gid_t grp = program_group();
    User owner = ensure_user("velosvc");

    struct Case { const char *name; bool setuid; } cases[] = {{"setgid", false}, {"setuid", true}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        // Readable by the program's group (setgid) or owner (setuid) only.
        std::string secret = d.file("secret");
        write_file(secret, "secret\n", c.setuid ? 0600 : 0640);
        ASSERT_EQ(chown(secret.c_str(), c.setuid ? owner.uid : 0, grp), 0);
        std::string userdir = d.file("user");
        mkdir(userdir.c_str(), 0700);
        ASSERT_EQ(chown(userdir.c_str(), u.uid, u.gid), 0);
        std::string copy = privileged_copy("/proc/self/exe", d.path, "test_privs",
                                           c.setuid ? owner.uid : 0, grp, c.setuid);
        RunOpts o;
        o.program = copy;
        o.args = {"--gtest_filter=PrivsChild.*", "--gtest_color=no"};
        o.env = {{"PRIVS_SECRET", secret}, {"PRIVS_USERDIR", userdir}};
        o.cwd = d.path;
        o.uid = u.uid;
        o.gid = u.gid;
        RunResult r = run(o);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("SKIPPED"), std::string::npos) << r.out;
        struct stat sb;
        ASSERT_EQ(stat((userdir + "/made").c_str(), &sb), 0);
        EXPECT_EQ(sb.st_uid, u.uid);
        EXPECT_EQ(sb.st_gid, u.gid);
    }
}

TEST(Privs, SfopenWithoutExtraIdsOpensDirectly)
{
    real_uid = eff_uid = getuid();
    real_gid = eff_gid = getgid();
    privs_dropped = -1;
    TempDir d;
    write_file(d.file("f"), "x", 0600);
    FILE *fp = sfopen(d.file("f").c_str(), "r");
    ASSERT_NE(fp, nullptr);
    std::fclose(fp);
    EXPECT_EQ(privs_dropped, 1);
    errno = 0;
    EXPECT_EQ(sfopen(d.file("missing").c_str(), "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}
