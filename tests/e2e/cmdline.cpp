// The command line as a user meets it: options, VELOTRA, usage and help
// texts, configuration selection, refusals and exit statuses. The binary runs
// as an ordinary user (without extra ids, so VELOTRA_LIBDIR is honoured).
#include "support/run.h"
#include "support/users.h"

#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

using namespace tst;

namespace {

// Several cases expect this as the end of standard error, after the line naming the fault, so it
// has to match the program's text to the last newline.
const std::string usage =
    "Usage: velotra [-somlz] [-c on] [-a on] [-t TERM] [-d entry] [configuration]\n"
    "Type \"velotra -h\" for help.\n";

// Runs the binary against its own library and home directories. The tests count on lib holding no
// velorc file unless they write one: a command line that passes all checks then stops at the
// missing global file, and the message from no_global() serves as the sign of acceptance.
class Cmdline : public ::testing::Test {
protected:
    TempDir lib{"velotra-lib"};
    TempDir home{"velotra-home"};
    // True when the tests themselves run as root; velotra() then starts the program under the test
    // user's ids instead.
    bool as_user = is_root();
    // Filled in by SetUp() when as_user is true; otherwise it stays zeroed and must not be used as
    // an id.
    User user{};

    void SetUp() override
    {
        if (as_user) {
            // Root would get the five-second warning on every run.
            user = test_user();
            // The program runs under the test user's ids with this directory as HOME, so that user
            // has to own it. A failed assertion here keeps the test body from running.
            ASSERT_EQ(chown(home.path.c_str(), user.uid, user.gid), 0);
        }
    }

    // Starts the program with the fixture's directories and waits for the result. Tests that need
    // root or some other uid fill in RunOpts themselves, because this helper picks the ids.
    RunResult velotra(const std::vector<std::string> &args,
                      const std::map<std::string, std::string> &env = {},
                      const std::vector<std::string> &unset = {})
    {
        RunOpts o;
        o.args = args;
        // VELOTRA_LIBDIR turns the program away from its compiled-in /var/lib/velotra, so files
        // installed on the machine do not affect the result.
        o.env = {{"VELOTRA_LIBDIR", lib.path}, {"HOME", home.path}, {"TERM", "vt100"}};
        // The caller's entries replace defaults of the same name: {"TERM", longterm} takes the
        // place of vt100, while HOME and VELOTRA_LIBDIR stay.
        for (auto &kv : env)
            o.env[kv.first] = kv.second;
        o.unset = unset;
        if (as_user) {
            o.uid = user.uid;
            o.gid = user.gid;
        }
        return run(o);
    }

    // The refusal an ordinary user gets when the global file is missing. It contains the
    // configuration name, so comparing it also checks which name was chosen: "a_b" gives lib's
    // path followed by /velorc.a_b.
    std::string no_global(const std::string &conf)
    {
        return "velotra: there is no global configuration file " + lib.path + "/velorc." + conf +
               "\nAsk your sysadm to create one (with velotra -s).\n";
    }
};

} // namespace

TEST_F(Cmdline, UsageErrors)
{
    // A null velotra_env and a string take different paths in the loop below: null removes the
    // variable from the program's environment, a string sets it.
    struct Case {
        std::vector<std::string> args;
        const char *velotra_env;   // null: unset
        std::string err;
    } cases[] = {
        {{"-b"}, nullptr, usage},
        {{"-c", "blue"}, nullptr, usage},
        {{"-a", "maybe"}, nullptr, usage},
        {{"-q"}, nullptr, "velotra: invalid option -- 'q'\n" + usage},
        {{"-c"}, nullptr, "velotra: option requires an argument -- 'c'\n" + usage},
        {{"-o", "-b"}, "-l", usage},
        {{}, "-q", "velotra: invalid option -- 'q'\nWrong option in environment VELOTRA=-q\n" + usage},
        {{"cfg"}, "-o  -c pink", "Wrong option in environment VELOTRA=-o  -c pink\n" + usage},
        // Long options: unknown ones and missing values as the standard
        // parser words them, then a value an option does not take.
        {{"--frobnicate"}, nullptr, "velotra: unrecognized option '--frobnicate'\n" + usage},
        {{"--dev", "/dev/null"}, nullptr, "velotra: unrecognized option '--dev'\n" + usage},
        {{"--speed"}, nullptr, "velotra: option '--speed' requires an argument\n" + usage},
        {{"--version=2"}, nullptr, "velotra: option '--version' doesn't allow an argument\n" + usage},
        {{}, "--bogus", "velotra: unrecognized option '--bogus'\nWrong option in environment VELOTRA=--bogus\n" + usage},
        {{"--speed", "fast"}, nullptr,
         "velotra: --speed fast: give the speed in bits per second, a whole number from 50 to 9999999\n"},
        {{"--speed=10000000"}, nullptr,
         "velotra: --speed 10000000: give the speed in bits per second, a whole number from 50 to 9999999\n"},
        {{"--speed", "49"}, nullptr,
         "velotra: --speed 49: give the speed in bits per second, a whole number from 50 to 9999999\n"},
        {{"--speed", "9600baud"}, nullptr,
         "velotra: --speed 9600baud: give the speed in bits per second, a whole number from 50 to 9999999\n"},
        {{"--mode", "9N1"}, nullptr,
         "velotra: --mode 9N1: give data bits 5-8, parity N, E, O, M or S and stop bits 1 or 2, as in 8N1\n"},
        {{"--mode", "8X1"}, nullptr,
         "velotra: --mode 8X1: give data bits 5-8, parity N, E, O, M or S and stop bits 1 or 2, as in 8N1\n"},
        {{"--mode", "8N3"}, nullptr,
         "velotra: --mode 8N3: give data bits 5-8, parity N, E, O, M or S and stop bits 1 or 2, as in 8N1\n"},
        {{"--mode", "8N1x"}, nullptr,
         "velotra: --mode 8N1x: give data bits 5-8, parity N, E, O, M or S and stop bits 1 or 2, as in 8N1\n"},
        {{"--flow", "hardware"}, nullptr, "velotra: --flow hardware: give none, rtscts or xonxoff\n"},
        {{"--device="}, nullptr, "velotra: --device \"\": give the path of the serial device, such as /dev/ttyUSB0\n"},
        {{"--device", "/dev/" + std::string(59, 'x')}, nullptr,
         "velotra: --device /dev/" + std::string(59, 'x') + ": the path is too long (at most 63 characters)\n"},
        {{"--log="}, nullptr, "velotra: --log \"\": give the path of the log file\n"},
        {{"--log-timestamps"}, nullptr, "velotra: --log-timestamps: give --log FILE as well\n"},
    };
    for (auto &c : cases) {
        // A case without arguments must have a VELOTRA value, since the label is built from it and
        // a null pointer may not be appended to a string.
        SCOPED_TRACE(c.args.empty() ? std::string("VELOTRA=") + c.velotra_env : c.args[0]);
        std::map<std::string, std::string> env;
        // VELOTRA starts on the unset list, so a value in the tester's own environment cannot add
        // options to a case. The list is emptied when the case brings its own value, or the same
        // variable would be both set and unset.
        std::vector<std::string> unset{"VELOTRA"};
        if (c.velotra_env) {
            env["VELOTRA"] = c.velotra_env;
            unset.clear();
        }
        RunResult r = velotra(c.args, env, unset);
        EXPECT_EQ(r.status, 1);
        // Compared whole, which also fixes the order: the parser's complaint, the line quoting
        // VELOTRA if the bad option came from there, then the usage. With "-l" in VELOTRA and "-b"
        // on the command line no VELOTRA line may appear; "-o  -c pink" must be quoted with both
        // its blanks.
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Cmdline, HelpText)
{
    // Begins with the newline that ends the version line, as the comparison below starts right
    // behind the part matched by the regular expression.
    const std::string body =
        "\n\nUsage: velotra [-somlz] [-c on] [-a on] [-t TERM] [-d entry] [configuration]\n\n"
        "  -s             : enter setup mode (only as root)\n"
        "  -o             : do not initialize modem & lockfiles at startup\n"
        "  -m             : use meta or alt key for commands\n"
        "  -l             : literal ; do not translate characters < 32 or > 127\n"
        "  -z             : try to use terminal's status line\n"
        "  -c [on | off]  : ANSI style color usage on or off\n"
        "  -a [on | off]  : use reverse or highlight attributes on or off\n"
        "  -t term        : override TERM environment variable\n"
        "  -d entry       : dial `entry' from the dialing directory\n"
        "  configuration  : configuration file to use\n\n"
        "These options can also be specified in the VELOTRA environment variable.\n";
    const std::string tail = "The LIBDIR to find the configuration files and the\n"
                             "access file velotra.users is compiled as /var/lib/velotra.\n\n"
                             "velotra --help also lists the options for devices and logs.\n";
    std::smatch m;
    // The compile date differs between builds, so it is matched by shape: a three-letter month, a
    // day without leading zero, a four-digit year.
    std::regex head("\n@\\(#\\)Velotra V1\\.71 1995 \\(compiled ([A-Z][a-z]{2} [1-9][0-9]? [0-9]{4})\\)");

    RunResult r = velotra({"-h"}, {}, {"VELOTRA"});
    // -h ends with status 1, unlike --help, which ends with 0.
    EXPECT_EQ(r.status, 1);
    ASSERT_TRUE(std::regex_search(r.out, m, head)) << r.out;
    // regex_search would accept a match further on; position 0 makes sure nothing is printed
    // before the version line.
    EXPECT_EQ(m.position(0), 0);
    // The match refers to positions inside r.out, so it has to be used before r is assigned again.
    // Everything after the version line is compared exactly.
    EXPECT_EQ(r.out.substr(m.length(0)), body + "This variable is currently unset.\n" + tail);

    r = velotra({"-h"}, {{"VELOTRA", "-o -l"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(body + "This variable is currently set to -o -l.\n" + tail), std::string::npos);
}

// Accepted command lines get as far as the configuration load, whose message
// names the configuration chosen.
TEST_F(Cmdline, ConfigurationNameSelection)
{
    // The cases show the rules for the name: of several words the last wins ("a", "b" gives b), a
    // slash becomes an underscore, and a name on the command line beats one in VELOTRA. Words that
    // belong to an option, such as vt102 after -t or entry after -d, are not names. The 75 blanks
    // plus "abcd" make exactly 79 characters, and the name must arrive uncut.
    struct Case {
        std::vector<std::string> args;
        std::string velotra_env;
        std::string conf;
    } cases[] = {
        {{}, "", "dfl"},
        {{"a", "b"}, "", "b"},
        {{"a/b"}, "", "a_b"},
        {{"-o", "x", "-l", "-t", "vt102", "y", "-z"}, "", "y"},
        {{"cmd"}, "envcfg", "cmd"},
        {{"-m"}, "envcfg -c on", "envcfg"},
        {{"--", "after"}, "", "after"},
        {{}, std::string(75, ' ') + "abcd", "abcd"},   // VELOTRA: 79 characters are taken
        {{"-d", "entry", "-M", "-a", "off", "-c", "off"}, "", "dfl"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.conf);
        RunResult r = velotra(c.args, {{"VELOTRA", c.velotra_env}});
        EXPECT_EQ(r.status, 1);
        // The program ends with status 1 even for these accepted command lines; what counts is the
        // name inside the message.
        EXPECT_EQ(r.err, no_global(c.conf));
    }
}

TEST_F(Cmdline, OverLongInputIsRefusedNotCut)
{
    // One list at the limit and one just past it: 18 words reach the configuration load, 19 are
    // refused. The case that follows them splits its words between VELOTRA and the command line to
    // show that both are counted together.
    std::vector<std::string> w18(18, "-l"), w19(19, "-l");
    // The same pairing for the terminal name, 31 characters accepted and 32 refused. An overlong
    // TERM does no harm when -t gives another name, so that case is expected to reach the
    // configuration load.
    std::string longterm(32, 't'), okterm(31, 't');
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string err;
    } cases[] = {
        {w18, {}, no_global("dfl")},
        {w19, {}, "velotra: too many arguments: VELOTRA and the command line may hold at most 18 words\n"},
        {{"-l"}, {{"VELOTRA", "-l -l -l -l -l -l -l -l -l -l -l -l -l -l -l -l -l -l"}},
         "velotra: too many arguments: VELOTRA and the command line may hold at most 18 words\n"},
        {{}, {{"TERM", longterm}}, "velotra: TERM is too long (at most 31 characters)\n"},
        {{}, {{"TERM", okterm}}, no_global("dfl")},
        {{"-t", longterm}, {}, "velotra: terminal type name given with -t is too long (at most 31 characters)\n"},
        {{"-t", "vt100"}, {{"TERM", longterm}}, no_global("dfl")},
        {{}, {{"HOME", "/" + std::string(300, 'h')}}, "velotra: HOME is too long (at most 255 characters)\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.err);
        RunResult r = velotra(c.args, c.env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
}

// Without extra ids the access file is not consulted.
TEST_F(Cmdline, PlainProgramSkipsTheAccessFile)
{
    // The entry names somebody else, so reaching the usual missing-configuration message shows
    // that the list had no say.
    write_file(lib.file("velotra.users"), "nobody-else dfl\n");
    RunResult r = velotra({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, no_global("dfl"));
}

TEST_F(Cmdline, PersonalFileComesFromHomeOrThePasswordEntry)
{
    // Root is needed twice: to write into the test user's real home and to start the program under
    // that user's ids.
    if (!as_user)
        GTEST_SKIP() << "needs root to run as the test user";
    // The process id keeps the name apart from other test runs, as one of the files goes into a
    // home directory they may share.
    std::string conf = "vtest" + std::to_string(getpid());
    // The global file must exist, or the run would stop at the no_global() message before a
    // personal file matters. Each of the three files names a different missing port, so the path
    // in the error tells which file supplied the setting.
    write_file(lib.file("velorc." + conf), "pu port /nonexistent/global\nlock\n");
    std::string pwfile = user.home + "/.velorc." + conf;
    write_file(pwfile, "pu port /nonexistent/pwhome\n");
    write_file(home.file(".velorc." + conf), "pu port /nonexistent/envhome\n");

    RunResult r = velotra({"-o", conf});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("/nonexistent/envhome"), std::string::npos) << r.err;
    // velotra() still puts HOME into the environment; the test relies on the unset list overriding
    // that, which leaves the password entry as the source of the home directory.
    r = velotra({"-o", conf}, {}, {"HOME"});
    // Removed right after the last run that reads it, because it lies in the user's real home and
    // not in one of the fixture's directories.
    unlink(pwfile.c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("/nonexistent/pwhome"), std::string::npos) << r.err;
}

TEST_F(Cmdline, UserWithoutPasswordEntry)
{
    if (!is_root())
        GTEST_SKIP() << "needs root to take an unknown id";
    // Built by hand because velotra() would switch to the test user, who does have a password
    // entry.
    RunOpts o;
    // The test holds as long as no account on the machine has this id.
    o.uid = 54321;
    o.gid = 54321;
    o.env = {{"VELOTRA_LIBDIR", lib.path}};
    RunResult r = run(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "You don't exist. Go away.\n");
}

TEST_F(Cmdline, OverLongLoginNameIsRefused)
{
    if (!is_root())
        GTEST_SKIP() << "needs root to make users";
    // Two characters over the limit of 15, so the name has to be refused and not shortened.
    User longname = ensure_user("velotest-longname");   // 17 characters
    RunOpts o;
    o.uid = longname.uid;
    o.gid = longname.gid;
    o.env = {{"VELOTRA_LIBDIR", lib.path}, {"HOME", home.path}};
    RunResult r = run(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velotra: login name too long (at most 15 characters)\n");
}

TEST_F(Cmdline, RootIsWarnedAndKeptWaiting)
{
    if (!is_root())
        GTEST_SKIP() << "needs root";
    // No uid is set, so the program keeps root's ids. For root the missing global file leads to a
    // warning and the defaults, not to the refusal an ordinary user gets.
    RunOpts o;
    o.env = {{"VELOTRA_LIBDIR", lib.path}, {"HOME", home.path}};
    o.args = {"-o"};
    // Leaves ample room above the seven seconds of deliberate waiting checked at the end.
    o.timeout = std::chrono::milliseconds(20000);
    RunResult r = run(o);
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test:
    // both warnings must come first and in this order, and whatever follows them is ignored.
    EXPECT_EQ(r.err.rfind("velotra: WARNING: please don't run velotra as root when not maintaining\n"
                          "                  it (with the -s switch) since all changes to the\n"
                          "                  configuration will be GLOBAL !.\n"
                          "velotra: WARNING: configuration file not found, using defaults\n",
                          0),
              0u)
        << r.err;
    // A lower bound alone, in milliseconds, so a slow machine does not fail the test.
    EXPECT_GE(r.elapsed.count(), 7000);   // the 5-second warning, then 2 for the defaults
}

TEST_F(Cmdline, LongOptionsHelpAndVersion)
{
    // The -h output serves as the expected text. Both runs use the same binary, so the compile
    // date agrees and needs no pattern here.
    RunResult h = velotra({"-h"}, {}, {"VELOTRA"});
    RunResult r = velotra({"--help"}, {}, {"VELOTRA"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The -h text first (without its pointer to --help), then the long options.
    h.out.erase(h.out.rfind("velotra --help also lists"));
    // Has to stop the test on a mismatch: with an output shorter than the -h text, the substr()
    // below would start past the end and throw.
    ASSERT_EQ(r.out.substr(0, h.out.size()), h.out);
    std::string tail = r.out.substr(h.out.size());
    // The newline and two blanks in front of each option require it to begin a line of the list; a
    // mention inside a description does not count.
    for (const char *o : {"--device PATH", "--speed N", "--mode 8N1", "--flow KIND", "--log FILE",
                          "--log-timestamps", "--no-reconnect", "--help", "--version"})
        EXPECT_NE(tail.find("\n  " + std::string(o)), std::string::npos) << o << "\n" << tail;

    r = velotra({"--version"}, {}, {"VELOTRA"});
    EXPECT_EQ(r.status, 0);
    // regex_match covers the whole output, so the version line must stand alone.
    EXPECT_TRUE(std::regex_match(r.out, std::regex("Velotra V1\\.71 1995 \\(compiled [A-Z][a-z]{2} [0-9]+ [0-9]{4}\\)\n")))
        << r.out;
    // From VELOTRA as well.
    r = velotra({}, {{"VELOTRA", "--version"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, 8), "Velotra ");
}

// Good long options mix with the single-letter ones and the configuration
// name, and the run gets as far as loading that configuration.
TEST_F(Cmdline, LongOptionsMixWithTheOthers)
{
    // Values are given both as a separate word and after an equals sign, and the parity letter in
    // lower case as well. The words used as values must not be taken for the configuration name:
    // with "--flow", "xonxoff", "x" the name is x.
    struct Case {
        std::vector<std::string> args;
        std::string conf;
    } cases[] = {
        {{"-o", "--speed=921600", "--mode", "7e2", "--flow", "xonxoff", "x"}, "x"},
        {{"--mode=5S1", "a", "--flow=none", "-l", "b"}, "b"},
        {{"--", "--speed", "1500000"}, "dfl"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.conf);
        // VELOTRA is unset so that it can contribute neither options nor a configuration name of
        // its own.
        RunResult r = velotra(c.args, {}, {"VELOTRA"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, no_global(c.conf));
    }
}
