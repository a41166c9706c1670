// An installed (set-id) copy of velotra run by an ordinary user: the access
// file, the compiled library directory and the setup-mode permission.
#include "support/run.h"
#include "support/users.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tst;

namespace {

class Installed : public ::testing::Test {
protected:
    User user{};
    gid_t grp = 0;
    std::unique_ptr<TempDir> bin;
    std::unique_ptr<TempDir> home;
    std::unique_ptr<LibDir> lib;
    std::string setgid_copy, setuid_copy;

    void SetUp() override
    {
        if (!is_root())
            GTEST_SKIP() << "needs root to make users and set-id copies";
        user = test_user();
        grp = program_group();
        User svc = ensure_user("velosvc");
        bin = std::make_unique<TempDir>("velotra-bin");
        home = std::make_unique<TempDir>("velotra-home");
        ASSERT_EQ(chown(home->path.c_str(), user.uid, user.gid), 0);
        setgid_copy = privileged_copy(VELOTRA_BIN, bin->path, "velotra", 0, grp);
        setuid_copy = privileged_copy(VELOTRA_BIN, bin->path, "velotra-u", svc.uid, grp, true);
        lib = std::make_unique<LibDir>();
    }

    RunResult velotra(const std::vector<std::string> &args, const std::string &program = "")
    {
        RunOpts o;
        o.program = program.empty() ? setgid_copy : program;
        o.args = args;
        // Ignored by a program holding extra ids.
        o.env = {{"VELOTRA_LIBDIR", home->path}, {"HOME", home->path}, {"TERM", "vt100"}};
        o.uid = user.uid;
        o.gid = user.gid;
        return run(o);
    }

    static std::string no_global(const std::string &conf)
    {
        return "velotra: there is no global configuration file /var/lib/velotra/velorc." + conf +
               "\nAsk your sysadm to create one (with velotra -s).\n";
    }
    std::string refused(const std::string &conf)
    {
        return "Sorry " + user.name + ". You are not allowed to use configuration " + conf +
               ".\nAsk your sysadm to add your name to /var/lib/velotra/velotra.users\n";
    }
};

} // namespace

TEST_F(Installed, AccessFileDecidesWhoMayUseWhichConfiguration)
{
    std::string fast = lib->unique_name("fast"), slow = lib->unique_name("slow");
    std::string other = lib->unique_name("other");
    std::string u = user.name;
    std::string pad(69 - (u.size() + 1 + other.size() + 1), ' ');
    struct Case {
        std::string users;      // access file; "<none>" for no file
        std::string conf;
        bool admitted;
    } cases[] = {
        {u + " " + fast + " " + slow + "\n", fast, true},
        {u + " " + fast + " " + slow + "\n", slow, true},
        {u + " " + fast + " " + slow + "\n", "dfl", false},
        {u + "\n", other, true},                                        // login alone: everything
        {"\t " + u + "\t\n", "dfl", true},
        {"someone " + other + "\n\n" + u + " " + fast + "\n" + u + " " + other + "\n", other, true},
        {"someone\n" + u + "x\n" + u.substr(0, u.size() - 1) + "\n", other, false},
        {u + " " + fast + "\n", fast.substr(0, fast.size() - 1), false}, // exact words only
        // Read in 69-character pieces: the word after the cut starts a line of its own.
        {u + " " + other + " " + pad + slow + "\n", slow, false},
        {u + " " + other + " " + pad + slow + "\n", other, true},
        {"<none>", other, true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.users + " -> " + c.conf);
        if (c.users == "<none>")
            lib->remove("velotra.users");
        else
            lib->write("velotra.users", c.users);
        RunResult r = velotra({"-o", c.conf});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.admitted ? no_global(c.conf) : refused(c.conf));
    }
}

TEST_F(Installed, ConfigurationNameIsCheckedAfterSlashReplacement)
{
    std::string a = lib->unique_name("a");
    lib->write("velotra.users", user.name + " " + a + "_b\n");
    RunResult r = velotra({a + "/b"});
    EXPECT_EQ(r.err, no_global(a + "_b"));
    r = velotra({a + "/c"});
    EXPECT_EQ(r.err, refused(a + "_c"));
}

TEST_F(Installed, SetupModeNeedsTheUsersOwnUserId)
{
    std::string conf = lib->unique_name();
    lib->write("velotra.users", user.name + "\n");
    RunResult r = velotra({"-s", conf}, setuid_copy);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velotra: -s switch needs root privilige\n");
    // A set-group-id install runs with the user's own user id.
    r = velotra({"-s", conf});
    EXPECT_EQ(r.err, no_global(conf));
}

// A fifo or a link to an endless device in place of the access file or the
// global file: no hang and no spin (the run's time-out would end it). An
// access file that is no file counts as one that cannot be opened (everybody
// is admitted), a global file that is no file as a missing one.
TEST_F(Installed, SpecialFilesInPlaceOfTheAccessFileAndTheGlobalFile)
{
    std::string conf = lib->unique_name();
    std::string dir = LibDir::path;
    for (bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "fifo" : "link to /dev/zero");
        // Written first, so that the library directory is put back afterwards
        // as for any file written there; a special file is never written to.
        auto make = [&](const std::string &name) {
            std::string p = dir + "/" + name;
            lib->write(name, "");
            ASSERT_EQ(unlink(p.c_str()), 0);
            ASSERT_EQ(fifo ? mkfifo(p.c_str(), 0644) : symlink("/dev/zero", p.c_str()), 0);
        };
        make("velotra.users");
        RunResult r = velotra({"-o", conf});
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, no_global(conf));

        unlink((dir + "/velotra.users").c_str());
        lib->write("velotra.users", user.name + "\n");
        make("velorc." + conf);
        r = velotra({"-o", conf});
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, no_global(conf));
        unlink((dir + "/velorc." + conf).c_str());
    }
}
