/*
 * Exercises the macros file in both directions: text is parsed into mmacs, and marked entries are
 * written back under the home directory. The Cfg fixture resets the parameters and clears the
 * recorded messages before each test. Saving is gated twice, first by P_CHANGED for the file as a
 * whole and then by USER_CHANGED for each macro, so a test has to set both before it can expect a
 * macro in the output.
 */
#include "cfg_fixture.h"
#include "config/macros.h"

#include <cstring>

using tst::read_file;
using tst::write_file;

namespace {
void read_macros(const std::string &text)
{
    FILE *fp = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    ASSERT_NE(fp, nullptr);
    macros_read(fp, 0);
    fclose(fp);
}
} // namespace

TEST_F(Cfg, MacrosFileReadsElevenLinesAndOnlyPublicOnes)
{
    std::string text = "pr pmac1 private\n" + line("pu", "pmac2", "two") + "\n" +
                       line("pu", "pmac3", "  three") + "pmac4 noaccess\n";
    for (int i = 5; i <= 10; i++)
        text += line("pu", ("pmac" + std::to_string(i)).c_str(), "m" + std::to_string(i));
    text += line("pu", "pmac1", "line 12");   // past the first 11 lines
    text += line("pu", "pmac1", "line 13");
    read_macros(text);
    EXPECT_STREQ(mmacs[0].value, "");      // neither "pr" nor line 12 counts
    EXPECT_STREQ(mmacs[1].value, "two");
    EXPECT_STREQ(mmacs[2].value, "three");
    EXPECT_STREQ(mmacs[3].value, "");
    EXPECT_STREQ(mmacs[4].value, "m5");
    EXPECT_STREQ(mmacs[9].value, "m10");   // line 11
    EXPECT_EQ(mmacs[1].flags, PUBLIC | USER_CHANGED);
}

TEST_F(Cfg, SaveMacrosOnlyWhenChangedAndIntoTheHomeDirectory)
{
    tst::TempDir cwd;
    // A relative file name resolved against the working directory instead of home would show up in
    // cwd.
    ASSERT_EQ(chdir(cwd.path.c_str()), 0);
    std::string full(256, 'z');
    strlcopy(mmacs[0].value, full.c_str());
    mmacs[0].flags |= USER_CHANGED;
    mmacs[2].flags |= USER_CHANGED;         // emptied in the editor
    strlcopy(mmacs[4].value, "never marked");

    EXPECT_EQ(save_macros(), 0);            // "changed" is empty: nothing to do
    EXPECT_FALSE(tst::file_exists(home.file(".macros")));

    strlcopy(P_CHANGED, "CHANGED");
    EXPECT_EQ(save_macros(), 0);
    EXPECT_STREQ(P_CHANGED, "SAVED");
    EXPECT_EQ(read_file(home.file(".macros")), line("pu", "pmac1", full) + line("pu", "pmac3", ""));
    EXPECT_FALSE(tst::file_exists(cwd.file(".macros")));
    EXPECT_EQ(cfg_messages(), std::vector<std::string>{"Macros saved"});

    // A second save without an edit leaves the file alone.
    write_file(home.file(".macros"), "marker\n");
    EXPECT_EQ(save_macros(), 0);
    EXPECT_EQ(read_file(home.file(".macros")), "marker\n");

    // What was saved reads back whole, the emptied macro as empty.
    std::string saved = line("pu", "pmac1", full) + line("pu", "pmac3", "");
    params_reset();
    // The stale value proves that an empty saved entry overwrites the macro rather than being
    // skipped.
    strlcopy(mmacs[2].value, "old");
    read_macros(saved);
    EXPECT_EQ(std::string(mmacs[0].value), full);
    EXPECT_STREQ(mmacs[2].value, "");
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(Cfg, SaveMacrosFailures)
{
    strlcopy(P_CHANGED, "CHANGED");
    P_MACROS[0] = 0;
    EXPECT_EQ(save_macros(), -1);
    // The relative name is joined to the home directory, where nodir does not exist, so the file
    // cannot be created.
    strlcopy(P_MACROS, "nodir/.macros");
    EXPECT_EQ(save_macros(), -1);
    EXPECT_STREQ(P_CHANGED, "CHANGED");     // a later save tries again
    EXPECT_EQ(cfg_messages(), (std::vector<std::string>{
                                  "ERROR: Macros have changed but no filename is set!",
                                  "Cannot write macros file " + home.path + "/nodir/.macros"}));

    // save_config reports the macros failure after saving the configuration.
    real_uid = eff_uid = 1000;
    cfg_messages().clear();
    // P_CHANGED and the unusable path still stand, so the macros step fails again and adds the
    // second message.
    EXPECT_EQ(save_config(), -1);
    EXPECT_EQ(cfg_messages().front(), "Configuration saved");
    EXPECT_EQ(cfg_messages().size(), 2u);
}
