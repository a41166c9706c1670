// The login script interpreter is installed beside velotra, without any
// privileges of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/run.h"
#include "support/users.h"

namespace {

TEST(ScriptInstall, InterpreterBesideTheProgram)
{
    if (!tst::is_root())
        GTEST_SKIP() << "installing needs root";
    tst::program_group();
    tst::TempDir dest("velotra-install");
    tst::RunOpts o;
    o.program = SOURCE_DIR "/scripts/install.sh";
    o.args = {"--destdir", dest.path, "--prefix", "/usr", "--group", "velodev", "--build", TOOLS_BIN_DIR};
    o.inherit_env = true;
    o.timeout = std::chrono::milliseconds(60000);
    auto r = tst::run(o);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    std::string bin = dest.file("usr/bin/parleyer");
    struct stat sb;
    ASSERT_EQ(stat(bin.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0755u);
    EXPECT_EQ(sb.st_uid, 0u);
    ASSERT_EQ(stat(dest.file("usr/bin/velotra").c_str(), &sb), 0);

    // The example configuration's lock directory: where it is sticky, the
    // installer says how to get one where stale locks can be cleared.
    if (stat("/var/lock/.", &sb) == 0 && (sb.st_mode & S_ISVTX)) {
        EXPECT_NE(r.out.find("note: the lock directory /var/lock is sticky"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("d /run/lock/velotra 0775 root velodev -"), std::string::npos) << r.out;
    } else {
        EXPECT_EQ(r.out.find("is sticky"), std::string::npos) << r.out;
    }

    // It is the interpreter: without a script it says how to call it.
    tst::RunOpts p;
    p.program = bin;
    auto u = tst::run(p);
    EXPECT_EQ(u.status, 2);
    EXPECT_NE(u.err.find("usage: parleyer"), std::string::npos) << u.err;
}

} // namespace
