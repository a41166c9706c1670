// Saves of the files a user keeps (personal configuration, macros file,
// dialing directory), seen on disk: links are followed, read-only files and
// unreachable targets are left alone, modes are kept, a file-size limit is a
// failed write; and special files where configuration files are read.
#include "cfg_fixture.h"
#include "config/macros.h"
#include "dial/dialdir.h"
#include "support/users.h"

#include <csignal>
#include <dirent.h>
#include <functional>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

using tst::read_file;
using tst::write_file;

namespace {

// A dialing directory of no entries: header only.
const std::string dialdir_header("\xAA\x55\x02\x00\xB4\x00\0\0\0\0\0\0\0\0", 14);

std::string names(const std::string &dir)
{
    std::string s;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.' || (e->d_name[1] && (e->d_name[1] != '.' || e->d_name[2])))
                s += std::string(e->d_name) + ";";
        closedir(d);
    }
    return s;
}

struct Save {
    const char *what;
    std::string name;                 // the file in the home directory
    std::string old;                  // what it held before
    std::function<void(bool big)> prepare; // something (a lot, when big) to save
    std::function<int()> save;
    std::string cannot;               // message when the file cannot be replaced
    std::string write_error;          // message when writing it failed
};

class Saves : public Cfg {
protected:
    std::vector<Save> saves;

    void SetUp() override
    {
        Cfg::SetUp();
        dial_reset();
        dialdir_notify = [](const char *m) { cfg_messages().push_back(m); };
        std::string conf = user_conf_path, macros = home.file(".macros");
        saves = {
            {"configuration", ".velorc.dfl", "pu parity E\n",
             [](bool big) {
                 for (int i = 0; i < (big ? 20 : 1); i++) {
                     strlcopy(mpars[PI_MINIT + i].value, std::string(60, 'c').c_str(), PARM_LEN);
                     mpars[PI_MINIT + i].flags |= USER_CHANGED;
                 }
             },
             [] { return save_config(); }, "Cannot write to " + conf, "Cannot write to " + conf},
            {"macros", ".macros", "pu pmac1 old\n",
             [](bool big) {
                 for (int i = 0; i < (big ? 10 : 1); i++) {
                     strlcopy(mmacs[i].value, std::string(200, 'm').c_str(), MACRO_LEN);
                     mmacs[i].flags |= USER_CHANGED;
                 }
                 strlcopy(P_CHANGED, "CHANGED");
             },
             [] { return save_macros(); }, "Cannot write macros file " + macros,
             "Cannot write macros file " + macros},
            {"dialing directory", ".dialdir", dialdir_header,
             [](bool big) {
                 readdialdir();
                 for (int i = 0; big && i < 6; i++) {
                     dialent *d = dial_new();
                     d->next = dial_list;
                     dial_list = d;
                     dial_count++;
                 }
             },
             [] { return writedialdir(); }, "Can't write to ~/.dialdir", "Error writing ~/.dialdir!"},
        };
    }
    void TearDown() override { dial_reset(); }

    // Runs s in a child as an ordinary user (the test user when we are
    // root: root may write anything), after the preparation. Reports the
    // save's result and its messages.
    std::string save_as_user(const Save &s)
    {
        return tst::in_child([&] {
            if (tst::is_root()) {
                tst::User u = tst::test_user();
                if (setgroups(0, nullptr) != 0 || setgid(u.gid) != 0 || setuid(u.uid) != 0)
                    return std::string("cannot switch user");
            }
            real_uid = eff_uid = getuid();
            real_gid = eff_gid = getgid();
            privs_dropped = -1;
            s.prepare(false);
            cfg_messages().clear();
            int r = s.save();
            std::string out = std::to_string(r);
            for (auto &m : cfg_messages())
                out += " " + m;
            return out;
        });
    }
    // Gives a path (not what a link names) to the user save_as_user runs as.
    static void own(const std::string &path)
    {
        if (tst::is_root()) {
            tst::User u = tst::test_user();
            (void)!lchown(path.c_str(), u.uid, u.gid);
        }
    }
};

} // namespace

// The file a link names is replaced in its own directory, keeping its mode
// and owner; the link stays. A new file gets the usual mode, a new dialing
// directory is for its owner alone.
TEST_F(Saves, LinksAreFollowedAndModesKept)
{
    real_uid = eff_uid = 1000;   // not the administrator: the personal file
    mode_t mask = umask(022);
    for (auto &s : saves) {
        SCOPED_TRACE(s.what);
        tst::TempDir elsewhere{"velotra-elsewhere"};
        std::string target = elsewhere.file("kept-" + s.name.substr(1));
        std::string link = home.file(s.name);
        write_file(target, s.old, 0640);
        own(target);
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

        s.prepare(false);
        EXPECT_EQ(s.save(), 0);
        struct stat sb {};
        ASSERT_EQ(lstat(link.c_str(), &sb), 0);
        EXPECT_TRUE(S_ISLNK(sb.st_mode));
        ASSERT_EQ(stat(target.c_str(), &sb), 0);
        EXPECT_EQ(sb.st_mode & 07777, 0640u);
        if (tst::is_root()) {
            EXPECT_EQ(sb.st_uid, tst::test_user().uid);
        }
        std::string now = read_file(target);
        EXPECT_NE(now, s.old);
        EXPECT_FALSE(now.empty());
        EXPECT_EQ(names(elsewhere.path), "kept-" + s.name.substr(1) + ";");

        // Without the link: a new file in the home directory.
        ASSERT_EQ(unlink(link.c_str()), 0);
        dial_reset();
        s.prepare(false);
        EXPECT_EQ(s.save(), 0);
        ASSERT_EQ(lstat(link.c_str(), &sb), 0);
        EXPECT_TRUE(S_ISREG(sb.st_mode));
        EXPECT_EQ(sb.st_mode & 07777, s.name == ".dialdir" ? 0600u : 0644u);
        EXPECT_EQ(read_file(link), now);
        ASSERT_EQ(unlink(link.c_str()), 0);
    }
    umask(mask);
    EXPECT_EQ(names(home.path), "");
}

// A file the user made read-only, a dangling link and a link into a
// directory the user cannot write: the save fails with the file's message
// and everything stays exactly as it was.
TEST_F(Saves, ReadOnlyFilesAndUnreachableTargetsAreLeftAlone)
{
    tst::TempDir elsewhere{"velotra-elsewhere"};
    std::string ro = elsewhere.file("ro");
    ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
    own(ro);
    own(home.path);
    for (auto &s : saves) {
        std::string path = home.file(s.name);
        std::string target = ro + "/" + s.name.substr(1);
        std::string missing = elsewhere.file("missing");
        struct Kind {
            const char *what;
            std::function<void()> make;
            std::function<void()> check;
        } kinds[] = {
            {"read-only file",
             [&] {
                 write_file(path, s.old, 0444);
                 own(path);
             },
             [&] {
                 struct stat sb {};
                 ASSERT_EQ(lstat(path.c_str(), &sb), 0);
                 EXPECT_TRUE(S_ISREG(sb.st_mode));
                 EXPECT_EQ(sb.st_mode & 07777, 0444u);
                 EXPECT_EQ(read_file(path), s.old);
             }},
            {"dangling link", [&] { ASSERT_EQ(symlink(missing.c_str(), path.c_str()), 0); },
             [&] {
                 struct stat sb {};
                 ASSERT_EQ(lstat(path.c_str(), &sb), 0);
                 EXPECT_TRUE(S_ISLNK(sb.st_mode));
                 EXPECT_FALSE(tst::file_exists(missing));
             }},
            {"link into a directory the user cannot write",
             [&] {
                 chmod(ro.c_str(), 0755);
                 write_file(target, s.old, 0644);
                 own(target);
                 chmod(ro.c_str(), 0555);
                 ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
             },
             [&] {
                 struct stat sb {};
                 ASSERT_EQ(lstat(path.c_str(), &sb), 0);
                 EXPECT_TRUE(S_ISLNK(sb.st_mode));
                 EXPECT_EQ(read_file(target), s.old);
                 EXPECT_EQ(names(ro), s.name.substr(1) + ";");
                 chmod(ro.c_str(), 0755);
                 unlink(target.c_str());
             }},
        };
        for (auto &k : kinds) {
            SCOPED_TRACE(std::string(s.what) + ": " + k.what);
            k.make();
            EXPECT_EQ(save_as_user(s), "-1 " + s.cannot);
            k.check();
            EXPECT_EQ(names(home.path), s.name + ";");
            unlink(path.c_str());
        }
    }
}

// Under a file-size limit the save fails like any failed write: no death by
// SIGXFSZ (whatever its disposition), the old file kept, no temporary file.
TEST_F(Saves, FileSizeLimitIsAFailedWrite)
{
    for (auto &s : saves) {
        SCOPED_TRACE(s.what);
        std::string path = home.file(s.name);
        write_file(path, s.old, 0600);
        std::string r = tst::in_child([&] {
            real_uid = eff_uid = 1000;
            signal(SIGXFSZ, SIG_DFL);
            s.prepare(true);
            cfg_messages().clear();
            rlimit lim{1024, 1024};
            setrlimit(RLIMIT_FSIZE, &lim);
            std::string out = std::to_string(s.save());
            for (auto &m : cfg_messages())
                out += " " + m;
            return out;
        });
        EXPECT_EQ(r, "-1 " + s.write_error);
        EXPECT_EQ(read_file(path), s.old);
        EXPECT_EQ(names(home.path), s.name + ";");
        unlink(path.c_str());
    }
}

// A fifo, a link to an endless device and a directory where the
// configuration files are read: no hang, no spin, the message of a file that
// cannot be opened (the children are killed after 10 s).
TEST_F(Cfg, SpecialFilesWhereConfigurationFilesAreRead)
{
    tst::TempDir other{"velotra-special"};
    std::string zero = other.file("zero");
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
    struct Kind {
        const char *what;
        std::function<void(const std::string &)> make;
    } kinds[] = {
        {"fifo", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
        {"link to /dev/zero", [&](const std::string &p) { ASSERT_EQ(symlink(zero.c_str(), p.c_str()), 0); }},
        {"directory", [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }},
    };
    auto load = [] {
        return tst::in_child([] {
            testing::internal::CaptureStderr();
            read_parms();
            return testing::internal::GetCapturedStderr() + "port " + P_PORT + " macro " + mmacs[0].value;
        });
    };
    for (auto &k : kinds) {
        SCOPED_TRACE(k.what);
        // Personal file and macros file: the first ignored, the second named.
        write_file(global_conf_path, "pu port /dev/ttyS1\n");
        k.make(user_conf_path);
        k.make(home.file(".macros"));
        real_uid = eff_uid = 1000;
        EXPECT_EQ(load(), "velotra: cannot open macro file " + home.file(".macros") + "\nport /dev/ttyS1 macro ");
        tst::remove_tree(user_conf_path);
        tst::remove_tree(home.file(".macros"));

        // The global file: as if missing (an ordinary user is sent away).
        unlink(global_conf_path);
        k.make(global_conf_path);
        EXPECT_EXIT(
            {
                alarm(10);
                read_parms();
            },
            ::testing::ExitedWithCode(1), "velotra: there is no global configuration file ");
        tst::remove_tree(global_conf_path);
    }
}
