// Login scripts after a connection: the interpreter on the line, its
// standard error in the terminal window, its environment, directory and ids,
// the interrupt key, and every way a script can go wrong.
#include "script_support.h"

#include <climits>
#include <csignal>
#include <cstdlib>

using namespace e2e;

namespace {

const std::string SH = "/bin/sh";
const std::string PARLEYER = std::string(TOOLS_BIN_DIR) + "/parleyer";

// One entry whose script is name, run by prog from scriptdir.
Config script_config(const std::string &prog, const std::string &scriptdir, const std::string &name,
                     const std::string &user = "guest", const std::string &pass = "s3cr3t")
{
    Entry e;
    e.name = "host";
    e.number = "5551000";
    e.script = name;
    e.user = user;
    e.pass = pass;
    return dial_config({e}, {"-d", "host"},
                       {"pu scriptprog " + prog, "pu scriptdir " + scriptdir});
}

// Makes a script file readable by the user velotra runs as.
void write_script(const std::string &path, const std::string &text)
{
    tst::write_file(path, text, 0644);
}

// Puts script `name` into the scripts folder of velotra's home before it starts.
void home_script(Config &c, const std::string &name, const std::string &text)
{
    c.also_before_start([name, text](Velotra &v) {
        std::string dir = v.dir.file("home") + "/scripts";
        mkdir(dir.c_str(), 0755);
        write_script(dir + "/" + name, text);
    });
}

std::string cwd_of(pid_t pid)
{
    char buf[PATH_MAX];
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/cwd").c_str(), buf, sizeof buf - 1);
    return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

std::string environ_of(pid_t pid)
{
    std::string e = tst::read_file("/proc/" + std::to_string(pid) + "/environ");
    for (char &c : e)
        if (c == '\0')
            c = '\n';
    return "\n" + e;
}

std::string status_row(Velotra &v)
{
    return v.screen->row(24);
}

// The script talks on the line, its messages show, LOGIN and PASS reach it
// alone, it runs in the script directory (relative: under the home
// directory) and the program is back where it was afterwards.
TEST(ScriptRun, RunsOnTheLineWithItsLoginDataAndShowsItsMessages)
{
    Config c = script_config(SH, "scripts", "env.sh");
    c.env.push_back("LOGINNAME=keep");
    c.env.push_back("LOGIN=old");
    home_script(c, "env.sh",
                "echo \"L=$LOGIN P=$PASS N=$LOGINNAME D=$(pwd)\"\n"
                "echo 'hello from the script' >&2\n"
                "read answer\n"
                "echo \"got $answer\"\n");
    Velotra v(c);
    std::string before = cwd_of(v.pid);
    ASSERT_TRUE(answer(v, "5551000")) << v.modem << v.screen->text();

    std::string home = v.dir.file("home");
    ASSERT_TRUE(v.wait_modem("L=guest P=s3cr3t N=keep D=" + home + "/scripts\n")) << v.modem;
    ASSERT_TRUE(v.wait_screen("hello from the script")) << v.screen->text();
    // While it runs: the status line names it, the program itself is in the
    // script directory, and its own environment holds neither LOGIN nor PASS.
    EXPECT_NE(status_row(v).find("script env.sh"), std::string::npos) << status_row(v);
    EXPECT_EQ(cwd_of(v.pid), home + "/scripts");
    std::string env = environ_of(v.pid);
    EXPECT_EQ(env.find("\nPASS="), std::string::npos);
    EXPECT_EQ(env.find("s3cr3t"), std::string::npos);
    EXPECT_NE(env.find("\nLOGIN=old\n"), std::string::npos);

    v.host("go\n");
    ASSERT_TRUE(v.wait_modem("got go")) << v.modem;
    ASSERT_TRUE(v.pump([&] { return status_row(v).find("Velotra") != std::string::npos; }))
        << status_row(v);
    EXPECT_TRUE(terminal_works(v));
    EXPECT_EQ(cwd_of(v.pid), before);
    EXPECT_NE(v.screen->text().find("hello from the script"), std::string::npos);
    EXPECT_EQ(v.shown.find("s3cr3t"), std::string::npos);

    v.type("\001x");
    ASSERT_TRUE(v.wait_exit());
    EXPECT_EQ(v.status, 0) << v.err();
    EXPECT_TRUE(same_modes(v.tty_now(), v.tty_before));
}

// The remote system's banner came in the same read as the connect line:
// the script reads the line itself and cannot have it, but the user sees it
// once, above what the script says, and terminal mode does not show it again.
TEST(ScriptRun, BannerWithTheConnectLineIsShownBeforeTheScript)
{
    Config c = script_config(SH, "scripts", "hi.sh");
    home_script(c, "hi.sh", "echo 'script says hi' >&2\n");
    Velotra v(c);
    ASSERT_TRUE(answer(v, "5551000", "CONNECT 9600\r\nWelcome to the BBS")) << v.modem;
    ASSERT_TRUE(v.wait_screen("script says hi")) << v.screen->text();
    ASSERT_TRUE(v.pump([&] { return status_row(v).find("Velotra") != std::string::npos; }))
        << status_row(v);
    ASSERT_TRUE(v.wait_terminal_mode());
    v.host("after\r\n");
    ASSERT_TRUE(v.wait_screen("after")) << v.screen->text();
    std::string t = v.screen->text();
    size_t banner = t.find("Welcome to the BBS");
    ASSERT_NE(banner, std::string::npos) << t;
    EXPECT_EQ(t.find("Welcome to the BBS", banner + 1), std::string::npos) << t;
    EXPECT_LT(banner, t.find("script says hi")) << t;
    v.type("\001x");
    ASSERT_TRUE(v.wait_exit());
}

// scriptdir absolute, empty (the program's own directory) and a %b/%l in
// the command line.
TEST(ScriptRun, ScriptDirectoryAndCommandLine)
{
    tst::TempDir scripts("velotra-scripts");
    write_script(scripts.file("where.sh"), "echo \"D=$(pwd) A=$1\"\n");
    struct Row {
        const char *what;
        std::string prog, dir, name;
        std::string want;      // on the line
    } rows[] = {
        {"absolute", SH, scripts.path, "where.sh", "D=" + scripts.path + " A=\n"},
        {"empty", SH + " " + scripts.file("where.sh"), "", "x", "D=@CWD@ A=x\n"},
        {"speed and device", SH + " " + scripts.file("where.sh"), scripts.path, "%b%l",
         "D=" + scripts.path + " A=19200@LINE@\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Velotra v(script_config(r.prog, r.dir, r.name));
        std::string want = r.want;
        size_t p = want.find("@CWD@");
        if (p != std::string::npos)
            want.replace(p, 5, cwd_of(v.pid));
        p = want.find("@LINE@");
        if (p != std::string::npos)
            want.replace(p, 6, v.line.slave_path);
        ASSERT_TRUE(answer(v, "5551000")) << v.modem;
        EXPECT_TRUE(v.wait_modem(want)) << v.modem;
        EXPECT_TRUE(terminal_works(v));
    }
}

// The interrupt key ends the script and all it started; text it had shown
// stays. A script whose standard error is held open by a process outside
// its reach still gives the terminal back after the interrupt.
TEST(ScriptRun, InterruptKeyKillsTheScript)
{
    tst::TempDir scripts("velotra-scripts");
    write_script(scripts.file("hang.sh"), "echo started >&2\nsleep 60 &\necho \"child $!\"\nwait\n");
    write_script(scripts.file("hold.sh"),
                 "setsid sleep 60 &\necho \"child $!\"\necho 'holding on' >&2\nexit 0\n");
    // Closes its standard error at once and goes on running: the program
    // waits for it all the same, and the interrupt key still ends it.
    write_script(scripts.file("mute.sh"), "exec 2>&-\nsleep 60 &\necho \"child $!\"\nwait\n");
    for (const char *name : {"hang.sh", "hold.sh", "mute.sh"}) {
        SCOPED_TRACE(name);
        Velotra v(script_config(SH, scripts.path, name));
        ASSERT_TRUE(answer(v, "5551000")) << v.modem;
        ASSERT_TRUE(v.wait_modem("child ")) << v.modem;
        ASSERT_TRUE(v.wait_modem("\n"));
        pid_t child = 0;
        ASSERT_TRUE(v.pump([&] {
            size_t at = v.modem.find("child ");
            size_t nl = v.modem.find('\n', at);
            if (nl == std::string::npos)
                return false;
            child = std::atoi(v.modem.c_str() + at + 6);
            return true;
        }));
        ASSERT_GT(child, 0);
        v.quiet(300ms);
        // Still running: the relay keeps the program busy.
        EXPECT_NE(status_row(v).find("script " + std::string(name)), std::string::npos);
        v.type("\003");
        EXPECT_TRUE(v.pump([&] { return status_row(v).find("Velotra") != std::string::npos; }, 8000ms))
            << status_row(v);
        EXPECT_TRUE(terminal_works(v));
        if (std::string(name) == "hang.sh") {
            EXPECT_NE(v.screen->text().find("started"), std::string::npos);
        }
        if (std::string(name) == "hold.sh") {
            EXPECT_NE(v.screen->text().find("holding on"), std::string::npos);
        }
        if (std::string(name) != "hold.sh") {
            // The script's own child went with it.
            EXPECT_TRUE(v.pump([&] { return kill(child, 0) != 0; }, 3000ms));
        }
        kill(child, SIGKILL);
        v.type("\001x");
        ASSERT_TRUE(v.wait_exit());
        EXPECT_EQ(v.status, 0) << v.err();
    }
}

// Every way a script run can fail ends with a message in the terminal
// window (or a message box), and the terminal goes on working.
TEST(ScriptRun, FailuresAreShownAndTheTerminalGoesOn)
{
    tst::TempDir scripts("velotra-scripts");
    write_script(scripts.file("bad.scr"), "send \"x^M\"\nfrobnicate now\n");
    write_script(scripts.file("slow.scr"), "expect \"never\" timeout 0.5\n");
    write_script(scripts.file("quote.scr"), "send \"unterminated\n");
    struct Row {
        const char *what;
        std::string prog, dir, name, want;
    } rows[] = {
        {"syntax error", PARLEYER, scripts.path, "bad.scr", "bad.scr:2:"},
        {"unterminated text", PARLEYER, scripts.path, "quote.scr", "quote.scr:1:"},
        {"missing script", PARLEYER, scripts.path, "nosuch.scr", "nosuch.scr"},
        {"timed out", PARLEYER, scripts.path, "slow.scr", "timed out"},
        {"missing interpreter", "/nonexistent/interp", scripts.path, "bad.scr",
         "velotra: cannot run /nonexistent/interp bad.scr: No such file or directory"},
        {"missing directory", PARLEYER, scripts.file("nodir"), "bad.scr", "Cannot chdir to "},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Velotra v(script_config(r.prog, r.dir, r.name));
        ASSERT_TRUE(answer(v, "5551000")) << v.modem;
        EXPECT_TRUE(v.wait_screen(r.want)) << v.screen->text();
        EXPECT_TRUE(v.pump([&] { return status_row(v).find("Velotra") != std::string::npos; }))
            << status_row(v);
        EXPECT_TRUE(terminal_works(v)) << v.screen->text();
        // A script with errors sends nothing at all.
        EXPECT_EQ(v.modem.find("x\r"), std::string::npos);
    }
}

// The line goes away while the script waits on it: the script ends with its
// message and the program stays in control.
TEST(ScriptRun, LineClosingDuringTheScript)
{
    tst::TempDir scripts("velotra-scripts");
    write_script(scripts.file("wait.scr"), "print \"waiting\"\nexpect \"never\" timeout 30\n");
    Velotra v(script_config(PARLEYER, scripts.path, "wait.scr"));
    ASSERT_TRUE(answer(v, "5551000")) << v.modem;
    ASSERT_TRUE(v.wait_screen("waiting")) << v.screen->text();
    v.line.close_slave();
    close(v.line.master);
    v.line.master = -1;
    EXPECT_TRUE(v.wait_screen("line closed")) << v.screen->text();
    // The script's text has left the status line; the line is waited for.
    EXPECT_TRUE(v.pump([&] { return status_row(v).find("line lost") != std::string::npos; }))
        << status_row(v);
    v.quiet(500ms);
    v.type("\001x");
    EXPECT_TRUE(v.wait_exit()) << v.screen->text();
}

// Through the modem simulator: the demo's directory entry dials, its login
// script gets through the simulator's login prompt with the entry's user
// name and password, and the user has the remote shell.
TEST(ScriptRun, LogsInThroughTheModemSimulator)
{
    tst::ModemSim sim("5551000 CONNECT 19200 login=guest:secret exec=PS1='remote$ ' exec /bin/sh -i\n"
                      "5551001 BUSY\n",
                      tst::ModemSim::Line::Link);
    ASSERT_FALSE(sim.line.empty());
    const std::string &link = sim.link, &slave = sim.line;

    Entry host;
    host.name = "Demo host";
    host.number = "5551000";
    host.script = "login.scr";
    host.user = "guest";
    host.pass = "secret";
    Entry busy;
    busy.name = "Busy line";
    busy.number = "5551001";
    for (const char *arg : {"1", "Busy"}) {
        SCOPED_TRACE(arg);
        Config c = dial_config({host, busy}, {"-d", arg},
                               {"pr port " + link, "pu scriptprog " + PARLEYER,
                                "pu scriptdir " + std::string(SOURCE_DIR) + "/demo"});
        c.init_sent.clear();
        c.also_before_start(
            [&](Velotra &v) { (void)!chown(slave.c_str(), v.run_uid, static_cast<gid_t>(-1)); });
        Velotra v(c);
        if (std::string(arg) == "1") {
            ASSERT_TRUE(v.wait_screen("Logged in.", 15000ms)) << v.screen->text() << v.err();
            EXPECT_NE(sim.log().find("login \"guest\""), std::string::npos) << sim.log();
            ASSERT_TRUE(v.wait_terminal_mode());
            v.type("echo hi there\r");
            // The remote shell's answer on a line of its own, below the echo.
            EXPECT_TRUE(v.wait_screen("\nhi there ")) << v.screen->text();
            EXPECT_EQ(v.shown.find("secret"), std::string::npos);
        } else {
            ASSERT_TRUE(v.wait_screen("No connection: BUSY", 15000ms)) << v.screen->text();
            v.type(" ");
            EXPECT_TRUE(v.wait_terminal_mode());
        }
        v.type("\001x");
        EXPECT_TRUE(v.wait_exit(15000ms));
        EXPECT_EQ(v.status, 0) << v.err();
    }
}

} // namespace
