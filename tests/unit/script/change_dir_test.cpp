// The script directory: where a script runs and where the program goes back
// to afterwards. Runs in its own process per case, because the remembered
// directory lives for the whole program run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <string>

#include "base/privs.h"
#include "base/util.h"
#include "exec/script.h"
#include "support/run.h"
#include "window/dialogs.h"

namespace {

std::string cwd()
{
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "";
}

// Runs body in a child; the child's result string comes back.
std::string in_child(const std::function<std::string()> &body)
{
    int p[2];
    if (pipe(p) != 0)
        return "pipe";
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        werror_wait_ms = 0;
        std::string r = body();
        ssize_t n = write(p[1], r.data(), r.size());
        _exit(n == static_cast<ssize_t>(r.size()) ? 0 : 1);
    }
    close(p[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(p[0]);
    waitpid(pid, nullptr, 0);
    return out;
}

struct Dirs {
    tst::TempDir home{"velotra-home"};
    tst::TempDir start{"velotra-start"};
    tst::TempDir other{"velotra-other"};
    Dirs() { mkdir(home.file("scripts").c_str(), 0755); }
};

TEST(ChangeDir, RelativeAbsoluteMissingAndBack)
{
    Dirs d;
    std::string got = in_child([&] {
        strlcopy(home_dir, d.home.path.c_str());
        if (chdir(d.start.path.c_str()) != 0)
            return std::string("chdir");
        std::string r;
        auto step = [&](const char *dir) {
            int rc = change_dir(dir);
            r += std::to_string(rc) + " " + cwd() + "\n";
        };
        // Going back before anything was remembered stays put.
        step("");
        step("scripts");
        step("");
        // The place remembered is the one of the first run, not a later one.
        if (chdir(d.other.path.c_str()) != 0)
            return std::string("chdir");
        step(d.home.path.c_str());
        step("");
        step("missing");
        return r;
    });
    EXPECT_EQ(got, "0 " + d.start.path + "\n" +
                   "0 " + d.home.path + "/scripts\n" +
                   "0 " + d.start.path + "\n" +
                   "0 " + d.home.path + "\n" +
                   "0 " + d.start.path + "\n" +
                   "-1 " + d.start.path + "\n");
}

// A directory name that does not fit is refused, not cut: a cut name would
// be another directory.
TEST(ChangeDir, OverlongNameIsRefused)
{
    Dirs d;
    std::string got = in_child([&] {
        strlcopy(home_dir, d.home.path.c_str());
        // A real directory whose path is 254 characters plus the name cut
        // off at 255 would be this one.
        std::string longname = d.home.path + "/";
        while (longname.size() < 255)
            longname += "x";
        std::string cut = longname.substr(0, 255);
        mkdir(cut.c_str(), 0755);
        if (chdir(d.start.path.c_str()) != 0)
            return std::string("chdir");
        int rc = change_dir((longname + "yy").c_str());
        std::string r = std::to_string(rc) + " " + cwd();
        rmdir(cut.c_str());
        return r;
    });
    EXPECT_EQ(got, "-1 " + d.start.path);
}

} // namespace
