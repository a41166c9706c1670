// The setup menus (-s) run by an ordinary user through a setgid install:
// private parameters and new configurations are refused, a save writes the
// user's own file with the user's ids, and failed saves lose nothing.
#include "terminal_harness.h"

#include <sys/stat.h>

#include "support/users.h"

using namespace e2e;

namespace {

class SetupUser : public ::testing::Test {
protected:
    std::unique_ptr<Installed> inst;
    std::string name;
    std::unique_ptr<Velotra> v;
    int cur = 0;   // highlighted item of the top menu

    void SetUp() override
    {
        if (!tst::is_root())
            GTEST_SKIP() << "needs root to make the test user and the setgid copy";
        inst = std::make_unique<Installed>();
        name = inst->name;
        inst->lib.write("velotra.users", inst->user.name + "\n");
        start();
    }

    // (Re)starts the setup menus; with a personal file when conf is given,
    // and under a file-size limit of fsize bytes when that is not 0.
    void start(const std::string &conf = "", int fsize = 0)
    {
        v.reset();
        cur = 0;
        Config c;
        c.args = {"-s", name};
        if (!conf.empty())
            c.before_start = [this, conf](Velotra &w) {
                std::string p = w.dir.file("home") + "/.velorc." + name;
                tst::write_file(p, conf);
                ASSERT_EQ(chown(p.c_str(), inst->user.uid, inst->user.gid), 0);
            };
        inst->apply(c);
        if (fsize) {
            c.args.insert(c.args.begin(), {"--fsize=" + std::to_string(fsize), c.program});
            c.program = "/usr/bin/prlimit";
        }
        v = std::make_unique<Velotra>(c);
        ASSERT_TRUE(v->wait_screen("Exit from Velotra")) << v->screen->text() << v->err();
        EXPECT_NE(v->screen->text().find("Save setup as " + name), std::string::npos);
    }

    std::string home() { return v->dir.file("home"); }
    std::string user_conf() { return home() + "/.velorc." + name; }

    void open(int n, const std::string &expect)
    {
        std::string keys;
        for (; cur < n - 1; cur++)
            keys += "j";
        for (; cur > n - 1; cur--)
            keys += "k";
        v->type(keys + "\r");
        EXPECT_TRUE(v->wait_screen(expect)) << "item " << n << "\n" << v->screen->text();
    }
    void step(const std::string &keys, const std::string &expect, std::chrono::milliseconds d = 8000ms)
    {
        v->type(keys);
        EXPECT_TRUE(v->wait_screen(expect, d)) << v->screen->text();
    }
    void gone(const std::string &text)
    {
        EXPECT_TRUE(v->pump([&] { return v->screen->text().find(text) == std::string::npos; }, 5000ms))
            << text << "\n" << v->screen->text();
    }
    // A timed message: shown, then gone again.
    void message(const std::string &keys, const std::string &msg)
    {
        step(keys, msg);
        gone(msg);
    }
    void back(const std::string &menu_text)
    {
        v->type("\033");
        gone(menu_text);
    }
    void exit_program()
    {
        open(9, "");
        ASSERT_TRUE(v->wait_exit());
        EXPECT_EQ(v->status, 0) << v->err();
    }
};

} // namespace

TEST_F(SetupUser, PrivateParametersAreRefusedAndTheSaveIsTheUsersOwn)
{
    open(3, "Serial Device      : " + v->line.slave_path);
    message("A", "You are not allowed to change this parameter");
    EXPECT_NE(v->screen->text().find("Serial Device      : " + v->line.slave_path), std::string::npos);
    step("E", "Comm Parameters");
    step("c\r", "Baud/Par/Bits      : 2400 8N1");
    step("G", "Software Flow Control : Yes");
    back("Baud/Par/Bits");

    open(1, "Kermit program");
    message("E", "You are not allowed to change this parameter");
    step("A/tmp/dl\r", "Download directory : /tmp/dl");
    back("Download directory");

    open(7, "You are not allowed to create a configuration");
    gone("You are not allowed to create a configuration");
    EXPECT_EQ(v->screen->text().find("Give name"), std::string::npos);

    open(6, "Configuration saved");
    gone("Configuration saved");
    std::string want = conf_line("pu", "baudrate", "2400") + conf_line("pu", "bits", "8") + conf_line("pu", "parity", "N") +
                       conf_line("pu", "downdir", "/tmp/dl") + conf_line("pu", "xonxoff", "Yes");
    EXPECT_EQ(tst::read_file(user_conf()), want);
    struct stat sb{};
    ASSERT_EQ(stat(user_conf().c_str(), &sb), 0);
    EXPECT_EQ(sb.st_uid, inst->user.uid);
    EXPECT_EQ(sb.st_gid, inst->user.gid) << "written with the user's ids, not the program's group";
    EXPECT_EQ(tst::read_file(std::string(tst::LibDir::path) + "/velorc." + name), inst->global);

    // A home that cannot be written: the message, the old file intact, the
    // menu still working.
    ASSERT_EQ(chmod(home().c_str(), 0555), 0);
    open(3, "Baud/Par/Bits");
    step("E", "Comm Parameters");
    step("a\r", "Baud/Par/Bits      : 300 8N1");
    back("Baud/Par/Bits");
    open(6, "Cannot write to " + user_conf());
    gone("Cannot write to");
    EXPECT_EQ(v->screen->text().find("Configuration saved"), std::string::npos);
    EXPECT_EQ(tst::read_file(user_conf()), want);
    ASSERT_EQ(chmod(home().c_str(), 0755), 0);
    open(6, "Configuration saved");
    gone("Configuration saved");
    EXPECT_NE(tst::read_file(user_conf()).find(conf_line("pu", "baudrate", "300")), std::string::npos);
    exit_program();
}

// The macros file named in the screen menu: read at once; a file that is
// not there is not made; a file the user may not write is refused with a
// chance to give another name; anything but a regular file is refused at
// once; a macros save that fails is reported and tried again by the next.
TEST_F(SetupUser, MacrosFileReloadPermissionAndFailedSave)
{
    std::string ro = home() + "/ro";
    ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
    tst::write_file(ro + "/m", "pu pmac4 not read\n", 0444);
    ASSERT_EQ(chown((ro + "/m").c_str(), inst->user.uid, inst->user.gid), 0);
    ASSERT_EQ(chown(ro.c_str(), inst->user.uid, inst->user.gid), 0);
    tst::write_file(home() + "/.mine", conf_line("pu", "pmac2", "from file") + conf_line("pr", "pmac3", "private"));
    ASSERT_EQ(chown((home() + "/.mine").c_str(), inst->user.uid, inst->user.gid), 0);
    ASSERT_EQ(mkfifo((home() + "/fifo").c_str(), 0666), 0);
    ASSERT_EQ(symlink("/dev/zero", (home() + "/zero").c_str()), 0);

    open(5, "Macros file            : .macros");
    // Reload from another file.
    step("L.mine\r", "Reading macros");
    gone("Reading macros");
    step("M", " 2 : from file");
    EXPECT_EQ(v->screen->text().find("private"), std::string::npos) << "a private line is no macro of the user's";
    back("F1 to F10");

    // A file that is not there: nothing to read, nothing said, nothing made.
    step("Lnew\r", "Macros file            : new");
    v->quiet(500ms);
    EXPECT_EQ(v->screen->text().find("ERROR"), std::string::npos) << v->screen->text();
    EXPECT_FALSE(tst::file_exists(home() + "/new"));

    // A fifo, a terminal and an endless device are no macros files: refused
    // without waiting or reading.
    step("Lfifo\r", "ERROR: cannot open macro file " + home() + "/fifo");
    gone("ERROR: cannot open macro file");
    step("L/dev/tty\r", "ERROR: cannot open macro file /dev/tty");
    gone("ERROR: cannot open macro file");
    step("Lzero\r", "ERROR: cannot open macro file " + home() + "/zero");
    gone("ERROR: cannot open macro file");

    // No permission: the message, then the name is asked again; Esc keeps it.
    step("Lro/m\r", "ERROR: you do not have permission to create a file there!");
    gone("ERROR: you do not have permission");
    v->type("\033");
    EXPECT_TRUE(v->wait_screen("Macros file            : ro/m")) << v->screen->text();

    step("M", "F1 to F10 Macros");
    EXPECT_EQ(v->screen->text().find("not read"), std::string::npos);
    step("1hi\r", " 1 : hi");
    back("F1 to F10");
    back("Command key is");

    // The read-only file is not replaced.
    open(6, "Configuration saved");
    step("", "Cannot write macros file " + ro + "/m");
    gone("Cannot write macros file");
    EXPECT_EQ(tst::read_file(ro + "/m"), "pu pmac4 not read\n");

    // Once it may be written the next save writes the macros, in place.
    ASSERT_EQ(chmod((ro + "/m").c_str(), 0640), 0);
    open(6, "Configuration saved");
    step("", "Macros saved");
    gone("Macros saved");
    EXPECT_EQ(tst::read_file(ro + "/m"), conf_line("pu", "pmac1", "hi") + conf_line("pu", "pmac2", "from file"));
    struct stat sb{};
    ASSERT_EQ(stat((ro + "/m").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_uid, inst->user.uid);
    EXPECT_EQ(sb.st_mode & 07777, 0640u);
    EXPECT_NE(tst::read_file(user_conf()).find(conf_line("pu", "macros", "ro/m")), std::string::npos);
    exit_program();
}

// The personal file as the user keeps it: a read-only file is not replaced;
// a link is followed to the user's own file elsewhere, which is replaced
// there with its mode (the link stays); a link to a file only the program's
// group may reach is followed with the user's ids alone, so the save fails
// and neither that file nor its permissions are touched or told.
TEST_F(SetupUser, SaveKeepsReadOnlyFilesAndFollowsLinksWithTheUsersIds)
{
    tst::write_file(user_conf(), "pu parity E\n", 0444);
    ASSERT_EQ(chown(user_conf().c_str(), inst->user.uid, inst->user.gid), 0);
    open(1, "Download directory");
    step("A/tmp/dl\r", "Download directory : /tmp/dl");
    back("Download directory");
    open(6, "Cannot write to " + user_conf());
    gone("Cannot write to");
    EXPECT_EQ(tst::read_file(user_conf()), "pu parity E\n");
    struct stat sb{};
    ASSERT_EQ(stat(user_conf().c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0444u);

    std::string dots = home() + "/dots", kept = dots + "/velorc";
    ASSERT_EQ(mkdir(dots.c_str(), 0700), 0);
    tst::write_file(kept, "pu parity E\n", 0640);
    for (auto &p : {dots, kept})
        ASSERT_EQ(chown(p.c_str(), inst->user.uid, inst->user.gid), 0);
    ASSERT_EQ(unlink(user_conf().c_str()), 0);
    ASSERT_EQ(symlink(kept.c_str(), user_conf().c_str()), 0);
    open(6, "Configuration saved");
    gone("Configuration saved");
    ASSERT_EQ(lstat(user_conf().c_str(), &sb), 0);
    EXPECT_TRUE(S_ISLNK(sb.st_mode));
    EXPECT_EQ(tst::read_file(kept), conf_line("pu", "downdir", "/tmp/dl"));
    ASSERT_EQ(stat(kept.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0640u);
    EXPECT_EQ(sb.st_uid, inst->user.uid);

    tst::TempDir hidden("velotra-hidden", 0750);
    ASSERT_EQ(chown(hidden.path.c_str(), 0, inst->group), 0);
    std::string target = hidden.file("target");
    tst::write_file(target, "group only\n", 0664);
    ASSERT_EQ(chown(target.c_str(), 0, inst->group), 0);
    ASSERT_EQ(unlink(user_conf().c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), user_conf().c_str()), 0);
    open(6, "Cannot write to " + user_conf());
    gone("Cannot write to");
    ASSERT_EQ(lstat(user_conf().c_str(), &sb), 0);
    EXPECT_TRUE(S_ISLNK(sb.st_mode));
    EXPECT_EQ(tst::read_file(target), "group only\n");
    ASSERT_EQ(stat(target.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0664u);
    exit_program();
}

// Under a 1 KiB file-size limit the save fails like any failed write: the
// menus go on, the old file is kept, no temporary file is left, and the
// program still ends normally.
TEST_F(SetupUser, SaveUnderAFileSizeLimit)
{
    std::string conf;
    for (int i = 1; i <= 12; i++)
        conf += conf_line("pu", "pprog" + std::to_string(i), "/usr/bin/" + std::string(50, 'p'));
    for (auto k : {"updir", "downdir", "scriptdir"})
        conf += conf_line("pu", k, "/" + std::string(59, 'd'));
    ASSERT_GT(conf.size(), 1024u);
    start(conf, 1024);
    open(6, "Cannot write to " + user_conf());
    gone("Cannot write to");
    EXPECT_EQ(v->screen->text().find("Configuration saved"), std::string::npos);
    EXPECT_EQ(tst::read_file(user_conf()), conf);
    tst::RunOpts o;
    o.program = "/bin/ls";
    o.args = {"-A", home()};
    EXPECT_EQ(tst::run(o).out, ".velorc." + name + "\n");
    exit_program();
}

// A signal that ends the program in the setup menus gives the terminal its
// modes back first.
TEST_F(SetupUser, EndingSignalsInTheMenusGiveTheTerminalBack)
{
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        if (sig != SIGTERM)
            start();
        ASSERT_FALSE(same_modes(v->tty_now(), v->tty_before)) << "the menus have the keyboard";
        ASSERT_EQ(kill(v->pid, sig), 0);
        ASSERT_TRUE(v->wait_exit());
        EXPECT_TRUE(same_modes(v->tty_now(), v->tty_before));
        EXPECT_EQ(v->screen->text().find("Exit from Velotra"), std::string::npos) << v->screen->text();
    }
}
