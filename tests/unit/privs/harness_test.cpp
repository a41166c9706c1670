// The test-support runner itself: what later tests rely on.
#include "support/run.h"
#include "support/users.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tst;

TEST(Runner, CapturesStatusStreamsInputEnvAndDirectory)
{
    TempDir d;
    RunOpts o;
    o.program = "/bin/sh";
    // Input, environment and directory all come back in one line of output, while stderr and the
    // status carry values of their own, so a mix-up shows.
    o.args = {"-c", "read x; echo \"$x:$FOO:$(pwd)\"; echo oops >&2; exit 3"};
    o.env = {{"FOO", "bar"}};
    o.cwd = d.path;
    o.input = "hello\n";
    RunResult r = run(o);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "hello:bar:" + d.path + "\n");
    EXPECT_EQ(r.err, "oops\n");
    EXPECT_FALSE(r.timed_out);
}

TEST(Runner, KillsOnTimeOut)
{
    RunOpts o;
    o.program = "/bin/sh";
    o.args = {"-c", "sleep 30"};
    // The limit is far below the 30 second sleep, and the elapsed check proves that the runner did
    // not wait the sleep out.
    o.timeout = std::chrono::milliseconds(200);
    RunResult r = run(o);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_LT(r.elapsed.count(), 5000);
}

TEST(Runner, RunsAsUserAndPrivilegedCopyGetsItsGroup)
{
    if (!is_root())
        GTEST_SKIP() << "needs root";
    User u = test_user();
    gid_t g = program_group();
    // The id program prints egid only when it differs from the real group, so equal groups would
    // make the check below meaningless.
    ASSERT_NE(u.gid, g);
    TempDir d;
    std::string copy = privileged_copy("/usr/bin/id", d.path, "id", 0, g);
    RunOpts o;
    o.program = copy;
    o.uid = u.uid;
    // The process starts with the user's own group; the other one can come only from the copy's
    // set-group-id bit.
    o.gid = u.gid;
    RunResult r = run(o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("uid=" + std::to_string(u.uid) + "("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("egid=" + std::to_string(g) + "("), std::string::npos) << r.out;
    struct stat sb;
    ASSERT_EQ(stat(copy.c_str(), &sb), 0);
    EXPECT_TRUE(sb.st_mode & S_ISGID);
}
