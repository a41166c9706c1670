// The command runner: what a started program receives (its words, its
// environment) and what the caller gets back.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "config/params.h"
#include "base/util.h"
#include "exec/runner.h"
#include "support/run.h"

extern char **environ;

namespace {

using namespace std::chrono_literals;

std::vector<std::string> split(std::string line, int max = 127)
{
    std::vector<char *> words(static_cast<size_t>(max) + 1, nullptr);
    int n = split_words(line.data(), words.data(), max);
    std::vector<std::string> out;
    if (n < 0)
        return {"<full>"};
    EXPECT_EQ(words[static_cast<size_t>(n)], nullptr);
    for (int i = 0; i < n; i++)
        out.emplace_back(words[static_cast<size_t>(i)]);
    return out;
}

TEST(SplitWords, QuotesBlanksAndLineEnd)
{
    using V = std::vector<std::string>;
    struct Case {
        const char *line;
        V words;
    } const cases[] = {
        {"stty sane", {"stty", "sane"}},
        {"prog 'a b' c", {"prog", "a b", "c"}},
        {"prog \"a b\" c", {"prog", "a b", "c"}},
        {"prog \"it's\" 'say \"hi\"'", {"prog", "it's", "say \"hi\""}},
        {"prog a'b c'd", {"prog", "ab cd"}},
        {"prog '' x", {"prog", "", "x"}},
        {"  \tprog\t\ta   ", {"prog", "a"}},
        {"prog a\nnext line", {"prog", "a"}},
        {"prog 'open to the end", {"prog", "open to the end"}},
        {"", {}},
        {" \t ", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(split(c.line), c.words);
    }
}

TEST(SplitWords, CapacityCountsTheEndMarker)
{
    EXPECT_EQ(split("a b", 3), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(split("a b c", 3), std::vector<std::string>{"<full>"});
    std::string line;
    for (int i = 0; i < 126; i++)
        line += "w" + std::to_string(i) + " ";
    EXPECT_EQ(split(line).size(), 126u);
    EXPECT_EQ(split(line + "one-more"), std::vector<std::string>{"<full>"});
}

// A directory with a recorder program: it writes its arguments, each in
// brackets, to args.out (and, given the word "env" first, its environment to
// env.out).
struct Bin {
    tst::TempDir dir{"velotra-runner"};
    std::string rec = dir.file("rec");
    Bin()
    {
        tst::write_file(rec,
                        "#!/bin/sh\n"
                        // Whole files appear at once: a reader never sees half.
                        "for a; do printf '[%s]' \"$a\"; done > " + dir.file("args.$$") +
                            " && mv " + dir.file("args.$$") + " " + dir.file("args.out") + "\n"
                        "[ \"$1\" = env ] && env | sort > " + dir.file("env.$$") +
                            " && mv " + dir.file("env.$$") + " " + dir.file("env.out") + "\n"
                        "exit 0\n",
                        0755);
        tst::write_file(dir.file("fail7"), "#!/bin/sh\nexit 7\n", 0755);
        tst::write_file(dir.file("selfkill"), "#!/bin/sh\nkill -9 $$\n", 0755);
    }
    std::string args() const
    {
        return tst::file_exists(dir.file("args.out")) ? tst::read_file(dir.file("args.out")) : "<not run>";
    }
    int run(const std::string &line) const
    {
        std::vector<char> buf(line.begin(), line.end());
        buf.push_back('\0');
        return fastsystem(buf.data());
    }
};

TEST(Fastsystem, ShellOnlyWhenTheLineNeedsIt)
{
    struct Case {
        const char *tail;   // after the recorder's path
        const char *args;
    } const cases[] = {
        {" sane", "[sane]"},
        {" 'a b' c", "[a b][c]"},
        {" a\\ b", "[a][b]"},
        {" a\\\\b", "[ab]"},
        // Shell characters: the shell expands, splits and runs the rest.
        {" ~", "[/tmp]"},
        {" $HOME", "[/tmp]"},
        {" x; true", "[x]"},
        {" 'a b'|cat", "[a b]"},
        {" v=1", "[v=1]"},
        {" a & exit 0", "[a]"},
    };
    setenv("HOME", "/tmp", 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tail);
        Bin b;
        EXPECT_EQ(b.run(b.rec + c.tail), 0);
        // The shell may leave a background recorder running a moment.
        for (int i = 0; i < 100 && b.args() == "<not run>"; i++)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(b.args(), c.args);
    }
}

TEST(Fastsystem, StatusOfTheCommand)
{
    Bin b;
    EXPECT_EQ(b.run(b.dir.file("fail7")), 7);
    EXPECT_EQ(b.run(b.dir.file("selfkill")), SIGKILL << 8);
    EXPECT_EQ(b.run("sh -c 'exit 3'"), 3);
    EXPECT_EQ(b.run("true & exit 5"), 5) << "an & not at the end goes to the shell, which is waited for";
    // Nothing that can be started: the child ends with 255.
    for (const char *line : {"", "   ", "/nonexistent/prog", "no-such-program-velotra-test"})
        EXPECT_EQ(b.run(line), 255) << line;
    // A quote that never closes takes the rest of the line into its word.
    EXPECT_EQ(b.run(b.rec + " 'never closed\" x"), 0);
    EXPECT_EQ(b.args(), "[never closed\" x]");
}

TEST(Fastsystem, TooManyWordsRunsNothing)
{
    Bin b;
    std::string line = b.rec;
    for (int i = 0; i < 130; i++)
        line += " w";
    EXPECT_EQ(b.run(line), 255);
    EXPECT_EQ(b.args(), "<not run>");
}

TEST(Fastsystem, BackgroundCommand)
{
    Bin b;
    std::string line = b.rec + " bg &";
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    EXPECT_EQ(fastsystem(buf.data()), 0);
    EXPECT_EQ(std::string(buf.data()), b.rec + " bg ") << "the & is cut off the caller's text";
    for (int i = 0; i < 200 && b.args() == "<not run>"; i++)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(b.args(), "[bg]");
    // The background child has ended and waits to be collected; the next
    // command's status must still be its own.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(b.run(b.dir.file("fail7")), 7);
}

TEST(Fastsystem, RaisedIdsGetOnlyPathAndTerm)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to raise the effective group";
    setenv("TERM", "vt-test", 1);
    setenv("VELOTRA_SECRET", "x", 1);
    Bin b;
    // Ids as the user's: the environment passes through.
    EXPECT_EQ(b.run(b.rec + " env"), 0);
    std::string plain = tst::read_file(b.dir.file("env.out"));
    EXPECT_NE(plain.find("VELOTRA_SECRET=x\n"), std::string::npos);

    ASSERT_EQ(setegid(65534), 0);
    int st = b.run(b.rec + " env");
    ASSERT_EQ(setegid(0), 0);
    EXPECT_EQ(st, 0);
    std::string raised = tst::read_file(b.dir.file("env.out"));
    // The shell adds PWD (and may add SHLVL, _) on its own; nothing else
    // of ours may be there.
    EXPECT_EQ(raised.find("VELOTRA_SECRET"), std::string::npos);
    EXPECT_EQ(raised.find("HOME="), std::string::npos);
    EXPECT_NE(raised.find("TERM=vt-test\n"), std::string::npos);
    char path[256];
    confstr(_CS_PATH, path, sizeof path);
    EXPECT_NE(raised.find("PATH=" + std::string(path) + "\n"), std::string::npos);
    unsetenv("VELOTRA_SECRET");
}

size_t env_count()
{
    size_t n = 0;
    while (environ[n])
        n++;
    return n;
}

TEST(Mysetenv, ReplacesOrAppendsWithoutLosingEntries)
{
    setenv("LOGIN", "old", 1);
    setenv("LOGINNAME", "keep", 1);
    size_t n = env_count();
    EXPECT_EQ(mysetenv("LOGIN", "new"), 0);
    EXPECT_STREQ(getenv("LOGIN"), "new");
    EXPECT_STREQ(getenv("LOGINNAME"), "keep");
    EXPECT_EQ(env_count(), n);

    // Appends, several times over (each new array replaces the last), mixed
    // with the C library's own setenv.
    for (int i = 0; i < 20; i++) {
        std::string name = "VELOTRA_T" + std::to_string(i);
        EXPECT_EQ(mysetenv(name.c_str(), "v"), 0);
        if (i % 5 == 0)
            setenv(("LIBC_T" + std::to_string(i)).c_str(), "w", 1);
    }
    EXPECT_EQ(env_count(), n + 20 + 4);
    for (int i = 0; i < 20; i++)
        EXPECT_STREQ(getenv(("VELOTRA_T" + std::to_string(i)).c_str()), "v");
    EXPECT_STREQ(getenv("LIBC_T15"), "w");
    EXPECT_STREQ(getenv("LOGINNAME"), "keep");

    // And a child sees it.
    EXPECT_EQ(mysetenv("TERM", "child-sees-this"), 0);
    Bin b;
    EXPECT_EQ(b.run(b.rec + " env"), 0);
    EXPECT_NE(tst::read_file(b.dir.file("env.out")).find("\nTERM=child-sees-this\n"), std::string::npos);
}

TEST(ExpandCmd, SpeedDeviceAndOtherPercents)
{
    params_reset();
    strlcopy(P_BAUDRATE, "38400");
    strlcopy(P_PORT, "/dev/ttyS1");
    struct Case {
        std::string in, out;
    } const cases[] = {
        {"run %b on %l", "run 38400 on /dev/ttyS1"},
        {"%l%b", "/dev/ttyS138400"},
        {"100% %x %% end%", "100% %x %% end%"},
        {"", ""},
        {std::string(200, 'a'), std::string(127, 'a')},
        {std::string(120, 'a') + "%l", std::string(120, 'a') + "/dev/tt"},
        {std::string(126, 'a') + "%q", std::string(126, 'a') + "%"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(std::string(expand_cmd(c.in.c_str())), c.out);
    }
    params_reset();
}

} // namespace
