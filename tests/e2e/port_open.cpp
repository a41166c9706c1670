// Opening the port as an ordinary user through a set-id copy of a small
// driver program, with a device and a lock directory that only the
// program's group may use.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "support/pty.h"
#include "support/run.h"
#include "support/users.h"

namespace {

using namespace std::chrono_literals;

const std::string kDriver = std::string(TOOLS_BIN_DIR) + "/port_driver";
const char kBusy[] = "Quorx is busy now, try back later!\n";

std::map<std::string, std::string> fields(const std::string &out)
{
    std::map<std::string, std::string> m;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        std::string l = out.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        size_t eq = l.find('=');
        if (eq != std::string::npos)
            m[l.substr(0, eq)] = l.substr(eq + 1);
        pos = nl == std::string::npos ? out.size() : nl + 1;
    }
    return m;
}

std::string ids(uid_t ruid, uid_t euid, gid_t rgid, gid_t egid)
{
    return std::to_string(ruid) + " " + std::to_string(euid) + " " + std::to_string(rgid) + " " +
           std::to_string(egid);
}

std::string owner_of(const std::string &path)
{
    struct stat sb {};
    stat(path.c_str(), &sb);
    return std::to_string(sb.st_uid) + ":" + std::to_string(sb.st_gid);
}

class PortAsUser : public ::testing::Test {
protected:
    tst::User user;
    gid_t group = 0;
    std::unique_ptr<tst::TempDir> base;
    std::string sgid, plain, suid, lockdir, lockpath;
    tst::Pty line;

    void SetUp() override
    {
        if (!tst::is_root())
            GTEST_SKIP() << "needs root to make users and set-id copies";
        user = tst::test_user();
        group = tst::program_group();
        base = std::make_unique<tst::TempDir>("velotra-port-e2e");
        sgid = tst::privileged_copy(kDriver, base->path, "drv-sgid", 0, group);
        suid = tst::privileged_copy(kDriver, base->path, "drv-suid", 0, group, true);
        plain = base->file("drv-plain");
        tst::write_file(plain, tst::read_file(kDriver), 0755);
        lockdir = base->file("lock");
        mkdir(lockdir.c_str(), 0770);
        ASSERT_EQ(chown(lockdir.c_str(), 0, group), 0);
        ASSERT_EQ(chmod(lockdir.c_str(), 0770), 0);
        line = tst::open_pty();
        ASSERT_EQ(chown(line.slave_path.c_str(), 0, group), 0);
        ASSERT_EQ(chmod(line.slave_path.c_str(), 0660), 0);
        lockpath = lockdir + "/LCK.." + line.slave_path.substr(line.slave_path.rfind('/') + 1);
    }

    tst::RunResult drive(const std::string &prog, std::vector<std::string> extra = {},
                         const std::string &lock = "<dir>")
    {
        tst::RunOpts o;
        o.program = prog;
        o.args = {line.slave_path, lock == "<dir>" ? lockdir : lock, user.name};
        o.args.insert(o.args.end(), extra.begin(), extra.end());
        o.uid = user.uid;
        o.gid = user.gid;
        return tst::run(o);
    }

    // After a refusal the user's ids are in force (the program's group kept
    // as the real group so it can be taken back) and nothing was locked.
    void expect_refused_as_user(const tst::RunResult &r, const std::string &err, bool setgid_copy)
    {
        auto f = fields(r.out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(f["rc"], "-1");
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(f["ids"], ids(user.uid, user.uid, setgid_copy ? group : user.gid, user.gid));
    }
};

TEST_F(PortAsUser, SetgidCopyOpensAndLocks)
{
    tst::RunResult r;
    std::thread t([&] { r = drive(sgid, {"--hold", "400"}); });
    std::string content;
    for (int i = 0; i < 300 && content.empty(); i++) {
        std::this_thread::sleep_for(10ms);
        if (tst::file_exists(lockpath))
            content = tst::read_file(lockpath);
    }
    struct stat sb {};
    stat(lockpath.c_str(), &sb);
    t.join();

    auto f = fields(r.out);
    ASSERT_EQ(f["rc"], "0") << r.err;
    EXPECT_EQ(r.err, "");
    char want[64];
    std::snprintf(want, sizeof want, "%05d velotra %s\n", std::stoi(f["pid"]), user.name.c_str());
    EXPECT_EQ(content, want);
    EXPECT_EQ(f["lock"], std::string(want, std::strlen(want) - 1));
    EXPECT_EQ(sb.st_mode & 07777, 0644u);
    EXPECT_EQ(sb.st_uid, user.uid);
    // Back to the user's ids once open, the program's group kept as the real one.
    EXPECT_EQ(f["ids"], ids(user.uid, user.uid, group, user.gid));
    EXPECT_EQ(f["released ids"], ids(user.uid, user.uid, group, user.gid));
    // Only a privileged owner can hand the device over; a group cannot.
    EXPECT_EQ(f["owner"], "0:" + std::to_string(group));
    EXPECT_FALSE(tst::file_exists(lockpath));
    EXPECT_EQ(owner_of(line.slave_path), "0:" + std::to_string(group));
}

TEST_F(PortAsUser, DeviceIsLentToTheUserAndGivenBack)
{
    tst::RunResult r = drive(suid);
    auto f = fields(r.out);
    ASSERT_EQ(f["rc"], "0") << r.err;
    EXPECT_EQ(f["owner"], std::to_string(user.uid) + ":" + std::to_string(user.gid));
    EXPECT_EQ(f["ids"], ids(0, user.uid, group, user.gid));
    EXPECT_EQ(owner_of(line.slave_path), "0:" + std::to_string(group));
    EXPECT_FALSE(tst::file_exists(lockpath));
}

// Only a program running as root can give a device back, so only then does
// it hand it over: a user who owns the device keeps its group.
TEST_F(PortAsUser, DeviceOwnedByTheUserKeepsItsGroup)
{
    ASSERT_EQ(chown(line.slave_path.c_str(), user.uid, group), 0);
    for (const std::string &prog : {plain, sgid}) {
        SCOPED_TRACE(prog);
        tst::RunResult r = drive(prog, {}, "");
        auto f = fields(r.out);
        ASSERT_EQ(f["rc"], "0") << r.err;
        EXPECT_EQ(f["owner"], std::to_string(user.uid) + ":" + std::to_string(group));
        EXPECT_EQ(owner_of(line.slave_path), std::to_string(user.uid) + ":" + std::to_string(group));
    }
}

// A callout command that ends with a failure status, or cannot be started
// at all (status 255), does not stop the open.
TEST_F(PortAsUser, CalloutStatusDoesNotStopTheOpen)
{
    for (const char *callout : {"/bin/false", "/nonexistent/callout"}) {
        SCOPED_TRACE(callout);
        tst::RunResult r = drive(sgid, {"--callout", callout});
        EXPECT_EQ(fields(r.out)["rc"], "0") << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(tst::file_exists(lockpath));
    }
    // A quote left open takes the rest of the line as one word.
    std::string made = base->file("made by callout");
    ASSERT_EQ(chmod(base->path.c_str(), 0777), 0);
    tst::RunResult r = drive(sgid, {"--callout", "/usr/bin/touch '" + made});
    EXPECT_EQ(fields(r.out)["rc"], "0") << r.err;
    EXPECT_TRUE(tst::file_exists(made));
}

TEST_F(PortAsUser, RefusalsLeaveTheUsersIdsAndNoLock)
{
    // Without the program's group: neither the lock directory nor the device.
    expect_refused_as_user(drive(plain), "Cannot create lockfile. Sorry.\n", false);
    expect_refused_as_user(drive(plain, {}, ""), "velotra: cannot open " + line.slave_path + ": Permission denied\n", false);
    EXPECT_FALSE(tst::file_exists(lockpath));

    // Locks this user cannot judge: unreadable, or held by another user's
    // live process (this test, running as root).
    struct Case {
        const char *what;
        std::string content;
        mode_t mode;
        std::string err;
    } const cases[] = {
        {"unreadable", "   1\n", 0600, "Cannot create lockfile. Sorry.\n"},
        {"another user's process", std::to_string(getpid()) + "\n", 0644,
         kBusy + std::string("held by process ") + std::to_string(getpid()) + "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        tst::write_file(lockpath, c.content, c.mode);
        expect_refused_as_user(drive(sgid), c.err, true);
        EXPECT_EQ(tst::read_file(lockpath), c.content);
        unlink(lockpath.c_str());
    }
}

TEST_F(PortAsUser, StaleLockOfAnotherUserIsReplaced)
{
    pid_t dead = tst::dead_pid();
    tst::write_file(lockpath, "  " + std::to_string(dead) + "\n", 0644);
    tst::RunResult r = drive(sgid);
    auto f = fields(r.out);
    EXPECT_EQ(f["rc"], "0");
    EXPECT_EQ(r.err, "Some loser didn't leave correctly... fixing\n");
    EXPECT_NE(f["lock"].find(" velotra " + user.name), std::string::npos);
    EXPECT_FALSE(tst::file_exists(lockpath));
}

TEST_F(PortAsUser, TwoAtOnceOneGetsThePort)
{
    // Rounds 0-5 on a free port; 6-8 find a stale lock that both see.
    for (int round = 0; round < 9; round++) {
        SCOPED_TRACE(round);
        if (round >= 6) {
            pid_t dead = tst::dead_pid();
            tst::write_file(lockpath, std::to_string(dead) + "\n", 0644);
        }
        // The winner holds the port until the loser has given up, however
        // slowly either of them gets going.
        std::string go = base->file("go" + std::to_string(round)), release = go + "-release";
        tst::RunResult a, b;
        std::atomic<int> ended{0};
        std::thread ta([&] { a = drive(sgid, {"--start", go, "--until", release}); ended++; });
        std::thread tb([&] { b = drive(sgid, {"--start", go, "--until", release}); ended++; });
        std::this_thread::sleep_for(100ms);
        tst::write_file(go, "");
        for (int i = 0; i < 2000 && ended == 0; i++)
            std::this_thread::sleep_for(5ms);
        tst::write_file(release, "");
        ta.join();
        tb.join();

        auto fa = fields(a.out), fb = fields(b.out);
        bool a_won = fa["rc"] == "0";
        const tst::RunResult &loser = a_won ? b : a;
        auto &fw = a_won ? fa : fb;
        auto &fl = a_won ? fb : fa;
        ASSERT_EQ(fw["rc"], "0") << a.err << b.err;
        EXPECT_EQ(fl["rc"], "-1");
        EXPECT_NE(loser.err.find(kBusy), std::string::npos) << loser.err;
        // The winner's lock was still its own when it let go.
        char want[64];
        std::snprintf(want, sizeof want, "%05d velotra %s", std::stoi(fw["pid"]), user.name.c_str());
        EXPECT_EQ(fw["lock"], want);
        EXPECT_FALSE(tst::file_exists(lockpath)) << "the loser left a lock behind";
    }
}

} // namespace
