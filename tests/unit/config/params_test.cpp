/*
 * Checks how the parameter table mpars is filled from configuration text, loaded from a global and
 * a personal file, and written back. A row holds a value and flag bits for access and change.
 * Reading with a second argument of 1 follows the global rules and marks changed rows
 * GLOBAL_CHANGED; with 0 the personal rules apply and the mark is USER_CHANGED. Writing then
 * selects rows by those marks. The table and the user ids are shared program state, so a test sets
 * the ids before read_parms or save_config, and calls params_reset to get the defaults back
 * midway.
 */
#include "cfg_fixture.h"

#include <cctype>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utility>
#include <vector>

using tst::read_file;
using tst::write_file;

namespace {
// The -A option shows dot files, so .velorc.dfl and any hidden leftover of a save appear, but not
// "." and "..". Names come one to a line, each ending in a newline; an empty directory gives an
// empty string.
std::string ls(const std::string &dir)
{
    tst::RunOpts o;
    o.program = "/bin/ls";
    o.args = {"-A", dir};
    return tst::run(o).out;
}
} // namespace

TEST_F(Cfg, BuiltInTableOrderDefaultsAndAccess)
{
    struct { int idx; const char *key, *value; unsigned access; } cases[] = {
        {0, "pname1", "YUNYzmodem", PUBLIC},
        {PI_PPROG7, "pprog7", "/usr/bin/kermit -i -l %l -s", PUBLIC},
        {PI_PORT, "port", "/dev/cua1", PRIVATE},
        {PI_CALLOUT, "callout", "", PRIVATE},
        {PI_LOCK, "lock", "/var/spool/uucp", PRIVATE},
        {PI_KERMREAL, "kermreal", "No", PRIVATE},
        {PI_MINIT, "minit", "~^M~AT S7=45 S0=0 L1 V1 X4 &c1 E1 Q0^M", PUBLIC},
        {PI_ESCAPE_KEY, "escape-key", "^A", PUBLIC},
        {PI_ZAUTO, "zauto", "D", PUBLIC},
        {76, "histlines", "256", PUBLIC},
        {77, "netlines", "Yes", PRIVATE},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_STREQ(mpars[c.idx].name, c.key);
        EXPECT_STREQ(mpars[c.idx].value, c.value);
        EXPECT_EQ(mpars[c.idx].flags, c.access);
        // Addresses are compared: par_find must return the table row itself, so that a change made
        // through it reaches the table.
        EXPECT_EQ(par_find(c.key), &mpars[c.idx]);
    }
    // A null name ends the table right after row 77.
    EXPECT_EQ(mpars[78].name, nullptr);
    EXPECT_EQ(par_find("Port"), nullptr);
    EXPECT_STREQ(mmacs[0].name, "pmac1");
    EXPECT_STREQ(mmacs[9].name, "pmac10");
    EXPECT_EQ(mmacs[10].name, nullptr);
    EXPECT_EQ(mmacs[9].flags, PUBLIC);
}

// The check the build runs over the built-in table: a copy of the table is
// accepted as it is, and refused once a row moves, goes missing or carries
// another key.
TEST(ParamTable, RowsMustAgreeWithTheirIndexes)
{
    // Index names as the rows write them: the key upper-cased, "-" as "_".
    static std::vector<std::string> idx_names;
    std::vector<ParRow> rows;
    for (int i = 0; i < PI_COUNT; i++) {
        std::string n = mpars[i].name;
        // Works on a copy of the key: "escape-key" becomes "ESCAPE_KEY". The cast to unsigned char
        // is needed because toupper is undefined for negative values.
        for (char &c : n)
            c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        idx_names.push_back(n);
    }
    // The rows keep pointers into idx_names, so this must be a second loop: a push_back that
    // reallocates the vector would leave pointers taken earlier dangling.
    for (int i = 0; i < PI_COUNT; i++)
        rows.push_back({i, idx_names[i].c_str(), mpars[i].name, par_default(i), par_builtin_access(i)});
    EXPECT_TRUE(par_rows_agree(rows.data(), rows.size()));

    auto swapped = rows;   // two rows trade places, each keeping its own index
    std::swap(swapped[PI_BITS], swapped[PI_PARITY]);
    EXPECT_FALSE(par_rows_agree(swapped.data(), swapped.size()));

    // The rows that remain are all correct, so the refusal can come from the count alone.
    auto short_by_one = rows;
    short_by_one.pop_back();
    EXPECT_FALSE(par_rows_agree(short_by_one.data(), short_by_one.size()));

    auto miskeyed = rows;   // the key of another parameter in the right place
    miskeyed[PI_PORT].key = "lock";
    EXPECT_FALSE(par_rows_agree(miskeyed.data(), miskeyed.size()));
    // Starting again from the good rows leaves one wrong key per check, so a refusal has a single
    // cause.
    miskeyed = rows;
    miskeyed[PI_ESCAPE_KEY].key = "escape_key";   // "-" and "_" are not the same key
    EXPECT_FALSE(par_rows_agree(miskeyed.data(), miskeyed.size()));
    miskeyed = rows;
    miskeyed[PI_MNOCON1].key = "mnocon";           // a key cut short
    EXPECT_FALSE(par_rows_agree(miskeyed.data(), miskeyed.size()));
    miskeyed = rows;
    miskeyed[PI_PORT].key = "Port";                // keys are lower case
    EXPECT_FALSE(par_rows_agree(miskeyed.data(), miskeyed.size()));
}

TEST_F(Cfg, GlobalLinesSetValueAndAccess)
{
    // A line without "pu" or "pr" keeps the access the row had. Blank lines, a lone "pu" and an
    // unknown key are passed over, and the lines after them still take effect. Blanks between key
    // and value are dropped, while those inside and after the value belong to it.
    read_text("port /dev/ttyS1\n"
              "pu callout   /usr/local/bin/co  \n"
              "pr baudrate 2400\n"
              "\n   \t \n"
              "pu\n"
              "nosuchkey value\n"
              "minit \t  AT  Z ^M  \n"
              "bits 8\n",
              1);
    EXPECT_STREQ(P_PORT, "/dev/ttyS1");
    EXPECT_EQ(mpars[PI_PORT].flags, PRIVATE | GLOBAL_CHANGED);
    EXPECT_STREQ(P_CALLOUT, "/usr/local/bin/co  ");    // trailing blanks stay
    EXPECT_EQ(mpars[PI_CALLOUT].flags, PUBLIC | GLOBAL_CHANGED);
    EXPECT_EQ(mpars[PI_BAUDRATE].flags, PRIVATE | GLOBAL_CHANGED);
    EXPECT_STREQ(P_MINIT, "AT  Z ^M  ");
    EXPECT_EQ(mpars[PI_BITS].flags, PRIVATE);          // same as before: no change bit
    EXPECT_STREQ(P_SCRIPTPROG, "parleyer");
    EXPECT_STREQ(P_PARITY, "N");
}

TEST_F(Cfg, PersonalLinesOnlyChangePublicParameters)
{
    read_text("pu port /dev/ttyS2\n", 1);              // the administrator opens port
    // The personal file may set port because the global line above made it public, and parity
    // because it is public already. Its own "pu" grants nothing: lock stays private and keeps its
    // value.
    read_text("pu port /dev/ttyS3\n"
              "pr baudrate 2400\n"
              "bits 7\n"
              "pu lock /tmp\n"
              "pu parity E\n",
              0);
    EXPECT_STREQ(P_PORT, "/dev/ttyS3");
    // Compared exactly: the personal line replaces the GLOBAL_CHANGED mark left by the first read
    // instead of adding to it.
    EXPECT_EQ(mpars[PI_PORT].flags, PUBLIC | USER_CHANGED);
    EXPECT_STREQ(P_BAUDRATE, "19200");
    EXPECT_STREQ(P_BITS, "8");
    EXPECT_STREQ(P_LOCK, "/var/spool/uucp");
    EXPECT_STREQ(P_PARITY, "E");

    // The reset also takes back the access the global line gave, so the same personal line is now
    // refused.
    params_reset();
    read_text("pu port /dev/ttyS3\n", 0);              // private by default
    EXPECT_STREQ(P_PORT, "/dev/cua1");
}

TEST_F(Cfg, CurrSpeedOverLongAndSplitLines)
{
    // A value keeps at most 63 characters: v63 just fits, and the 100 of v100 are cut to 63. In
    // the mhangup line the blanks fill columns 15 to 84; the reader splits the line among them, so
    // what is left reads as blanks followed by "bits 5".
    std::string v63(63, 'a'), v100(100, 'b');
    read_text("baudrate Curr\n"
              + line("pu", "mreset", v63)
              + "pu minit " + v100 + "\n"
              + "pu mhangup ATH" + std::string(70, ' ') + "bits 5\n",
              1);
    // What is stored is a speed, not the word Curr from the text.
    EXPECT_STREQ(P_BAUDRATE, "38400");
    EXPECT_EQ(std::string(P_MRESET), v63);   // a full-length saved value reads back whole
    EXPECT_EQ(std::string(P_MINIT), std::string(63, 'b'));
    EXPECT_EQ(std::string(P_MHANGUP), "ATH" + std::string(60, ' '));
    EXPECT_STREQ(P_BITS, "5");               // the rest of a split line is a line
}

TEST_F(Cfg, WriteSelectsByFlagsAndKeepsAccessChanges)
{
    // An access word is enough to have a row written even when the value is the default. A plain
    // "bits 8" sets no change mark, but "pr bits 8" is written out below.
    read_text("pu port /dev/cua1\n"       // equal to the default, access changed
              "lock /var/lock\n"
              "pu baudrate 9600\n"
              "pr bits 8\n",               // equal to the default, access changed
              1);
    read_text("pu parity E\n", 0);
    // The global text takes rows with either mark, so parity, changed by the personal read, is in
    // it too. The personal text below takes parity alone.
    EXPECT_EQ(write_text(1), line("pu", "port", "/dev/cua1") + line("pr", "lock", "/var/lock") +
                                 line("pu", "baudrate", "9600") + line("pr", "bits", "8") +
                                 line("pu", "parity", "E"));
    EXPECT_EQ(write_text(0), line("pu", "parity", "E"));

    // Round trip through the global file keeps every value and access.
    std::string g = write_text(1);
    // Without the reset the checks below would pass on values still in the table, even if the text
    // had lost them.
    params_reset();
    read_text(g, 1);
    EXPECT_EQ(mpars[PI_PORT].flags & PUBLIC, PUBLIC);
    EXPECT_EQ(mpars[PI_BITS].flags & PRIVATE, PRIVATE);
    EXPECT_STREQ(P_LOCK, "/var/lock");
}

TEST_F(Cfg, HomePathAndColourNumbers)
{
    EXPECT_EQ(std::string(home_path(".macros")), home.path + "/.macros");
    EXPECT_STREQ(home_path("/etc/x"), "/etc/x");
    EXPECT_EQ(home_path(nullptr), nullptr);

    // Letter case does not matter, and -1 means no such colour. Whole words are not compared:
    // "Grey" gets 2, the number of green, yet a lone "B" is too short to decide.
    struct { const char *name; int n; } cases[] = {
        {"BLACK", 0}, {"blue", 4}, {"bRown", -1}, {"B", -1}, {"", -1},
        {"CYAN", 6}, {"green", 2}, {"Grey", 2}, {"MAGENTA", 5}, {"red", 1},
        {"WHITE", 7}, {"yellow", 3}, {"orange", -1},
    };
    for (auto &c : cases)
        EXPECT_EQ(colour_number(c.name), c.n) << c.name;
}

TEST_F(Cfg, ReadParmsLoadsFilesConvertsAndSetsColours)
{
    // The global file is read before the personal one, so port ends as /dev/ttyUSB0. mfcolor, set
    // in the global file alone, survives the second read.
    write_file(global_conf_path, "pu port /dev/ttyS0\n"
                                 "pu pname3 YUxmodem\n"
                                 "pu pname4 NDNYzmodem\n"
                                 "lock /var/spool/uucp/LCK..ttyS0\n"
                                 "mfcolor green\n");
    write_file(user_conf_path, "pu port /dev/ttyUSB0\npu tbcolor blue\n");
    write_file(home.file(".macros"), "pu pmac1 hello^M\n");
    real_uid = eff_uid = 1000;  // an ordinary user
    read_parms();
    EXPECT_STREQ(P_PORT, "/dev/ttyUSB0");
    // P_PNAME counts from 0, so this is pname3. Its value has two flag letters before the protocol
    // name and gets "NY" added after them; pname4 already has four and stays as it is.
    EXPECT_STREQ(P_PNAME(2), "YUNYxmodem");
    EXPECT_STREQ(P_PNAME(3), "NDNYzmodem");
    // A lock value naming a lock file is cut back to its directory, with the slash kept.
    EXPECT_STREQ(P_LOCK, "/var/spool/uucp/");
    EXPECT_STREQ(P_SCRIPTPROG, "parleyer");
    EXPECT_EQ(menu_fg, 2);
    EXPECT_EQ(menu_bg, 4);
    EXPECT_EQ(tbcolor, 4);
    EXPECT_EQ(sbcolor, 1);
    EXPECT_STREQ(mmacs[0].value, "hello^M");
}

TEST_F(Cfg, ReadParmsDamagedFilesDoNotStopTheLoad)
{
    // Binary garbage (special files in place of a file: see the saves tests).
    write_file(global_conf_path, "");
    // The explicit length is needed because the text starts with a null byte, which would
    // otherwise end the string at once. Counting 18 bytes also leaves out the final newline, so
    // the file ends in an unfinished line.
    std::string junk("\0\xff pu port\x01\n\n\tpr\t\t\n", 18);
    write_file(user_conf_path, junk);
    real_uid = eff_uid = 1000;
    read_parms();
    EXPECT_STREQ(P_PORT, "/dev/cua1");
    EXPECT_STREQ(P_SCRIPTPROG, "parleyer");
}

TEST_F(Cfg, MissingGlobalFileEndsAnOrdinaryUser)
{
    real_uid = 1000;
    // The call runs in a child process, so its exit does not end the test run. The expected text
    // is a regular expression, hence the escaped parentheses.
    EXPECT_EXIT(read_parms(), ::testing::ExitedWithCode(1),
                "velotra: there is no global configuration file " + lib.path +
                    "/velorc.dfl\nAsk your sysadm to create one \\(with velotra -s\\).\n");
}

TEST_F(Cfg, MissingGlobalFileGivesTheAdministratorDefaults)
{
    real_uid = 0;
    // Both files hold settings that would show if they were read. The default speed and the empty
    // macro below prove that the load stops before them when the global file is missing.
    write_file(user_conf_path, "pu baudrate 1200\n");
    write_file(home.file(".macros"), "pu pmac1 x\n");
    testing::internal::CaptureStderr();
    read_parms();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "velotra: WARNING: configuration file not found, using defaults\n");
    EXPECT_STREQ(P_BAUDRATE, "19200");
    // A load that finds a global file, even an empty one, gives "parleyer" here; without the file
    // the value stays empty.
    EXPECT_STREQ(P_SCRIPTPROG, "");
    EXPECT_STREQ(mmacs[0].value, "");
}

TEST_F(Cfg, SaveAsUserWritesOnlyThePersonalFile)
{
    real_uid = eff_uid = 1000;
    read_text("pu baudrate 9600\n", 1);
    read_text("pu parity O\n", 0);
    mpars[PI_BITS].flags |= GLOBAL_CHANGED | USER_CHANGED;  // edited in a menu
    strlcopy(P_BITS, "7");
    ASSERT_EQ(save_config(), 0);
    // baudrate carries the global mark alone and is left out. bits is private but is written with
    // "pu", and it comes before parity although it was changed later.
    EXPECT_EQ(read_file(user_conf_path), line("pu", "bits", "7") + line("pu", "parity", "O"));
    EXPECT_FALSE(tst::file_exists(global_conf_path));
    EXPECT_EQ(cfg_messages(), std::vector<std::string>{"Configuration saved"});
}

TEST_F(Cfg, SaveAsAdministratorWritesTheGlobalFileInPlace)
{
    real_uid = eff_uid = 0;
    // The mode differs from the usual 0644, so the check below can tell a kept mode from a newly
    // made one.
    write_file(global_conf_path, "old contents\n", 0640);
    read_text("pu baudrate 9600\n", 1);
    ASSERT_EQ(save_config(), 0);
    EXPECT_EQ(read_file(global_conf_path), line("pu", "baudrate", "9600"));
    struct stat sb;
    ASSERT_EQ(stat(global_conf_path, &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0640u);
    EXPECT_FALSE(tst::file_exists(user_conf_path));
    // Nothing but the file itself is left in the directory.
    EXPECT_EQ(ls(lib.path), "velorc.dfl\n");
}

TEST_F(Cfg, FailedSaveKeepsTheOldFileAndSaysSo)
{
    real_uid = eff_uid = 1000;
    write_file(user_conf_path, "pu parity E\n");
    read_text("pu parity E\n", 0);
    strlcopy(P_MINIT, std::string(60, 'x').c_str());
    mpars[PI_MINIT].flags |= USER_CHANGED;

    // A write that fails half-way (file size limit).
    pid_t pid = fork();
    // The limit is set in a child because lowering the hard limit cannot be undone by an ordinary
    // process and would hit later tests.
    if (pid == 0) {
        // By default SIGXFSZ kills the process; ignored, it lets the write return an error that
        // save_config can report.
        signal(SIGXFSZ, SIG_IGN);
        // The minit value alone has 60 characters, so 20 bytes cannot hold the new file.
        struct rlimit rl{20, 20};
        setrlimit(RLIMIT_FSIZE, &rl);
        int r = save_config();
        bool said_saved = false;
        for (auto &m : cfg_messages())
            said_saved |= m == "Configuration saved";
        // Failed expectations in the child would not reach the parent, so the exit status carries
        // the verdict. _exit also skips the exit handlers inherited from the test program.
        _exit(r == -1 && !said_saved && cfg_messages().size() == 1 &&
                      cfg_messages()[0] == "Cannot write to " + std::string(user_conf_path)
                  ? 0
                  : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(read_file(user_conf_path), "pu parity E\n");
    EXPECT_EQ(ls(home.path), ".velorc.dfl\n");

    // A target that cannot be replaced.
    unlink(user_conf_path);
    // A directory can neither be opened for writing nor be replaced by renaming a file onto it,
    // not even by root.
    mkdir(user_conf_path, 0755);
    EXPECT_EQ(save_config(), -1);
    // The child's messages stayed in its own copy of memory, so the list holds just the one from
    // this save.
    EXPECT_EQ(cfg_messages(), std::vector<std::string>{"Cannot write to " + std::string(user_conf_path)});
}
