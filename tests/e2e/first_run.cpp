// A new user's first runs of an installed (set-group-id) velotra: a device
// session without any configuration made by the administrator, the messages
// that say why a device cannot be used and what to do instead, and the list
// of the machine's serial devices.
#include "terminal_harness.h"

#include <dirent.h>
#include <sys/file.h>

#include <sstream>

using namespace e2e;

namespace {

constexpr char CTRL_A = '\001';

class FirstRun : public ::testing::Test {
protected:
    std::unique_ptr<Installed> inst;
    std::unique_ptr<tst::TempDir> home;

    void SetUp() override
    {
        if (!tst::is_root())
            GTEST_SKIP() << "needs root to make users and a set-group-id copy";
        inst = std::make_unique<Installed>();
        home = std::make_unique<tst::TempDir>("velotra-home");
        ASSERT_EQ(chown(home->path.c_str(), inst->user.uid, inst->user.gid), 0);
        inst->lib.write("velotra.users", inst->user.name + "\n");
    }

    tst::RunResult velotra(const std::vector<std::string> &args, std::map<std::string, std::string> env = {})
    {
        tst::RunOpts o;
        o.program = inst->prog;
        o.args = args;
        o.env = {{"HOME", home->path}, {"TERM", "vt100"}};
        for (auto &[k, val] : env)
            o.env[k] = val;
        o.uid = inst->user.uid;
        o.gid = inst->user.gid;
        return tst::run(o);
    }

    // A pty that only the program's group may use, as a serial port of an
    // installed system.
    tst::Pty group_line()
    {
        tst::Pty p = tst::open_pty(24, 80, true);
        EXPECT_EQ(chown(p.slave_path.c_str(), 0, inst->group), 0);
        EXPECT_EQ(chmod(p.slave_path.c_str(), 0660), 0);
        return p;
    }
};

std::string no_global(const std::string &conf)
{
    return "velotra: there is no global configuration file /var/lib/velotra/velorc." + conf +
           "\nAsk your sysadm to create one (with velotra -s).\n";
}

// A direct session starts where the administrator never made a
// configuration; the missing file is told only to a user who named one.
TEST_F(FirstRun, DeviceNeedsNoGlobalConfiguration)
{
    inst->lib.remove("velorc.dfl");
    std::string named = inst->lib.unique_name();
    for (bool name_it : {false, true}) {
        SCOPED_TRACE(name_it);
        Config c;
        c.program = inst->prog;
        c.args = {"--device", "{line}"};
        if (name_it)
            c.args.push_back(named);
        Velotra v(c);
        ASSERT_TRUE(v.wait_terminal_mode()) << v.screen->text() << v.err();
        ASSERT_TRUE(v.wait_screen("115200 8N1")) << v.screen->text();
        v.host("hello from the board\r\n");
        ASSERT_TRUE(v.wait_screen("hello from the board")) << v.screen->text();
        v.type(std::string(1, CTRL_A) + "x");
        ASSERT_TRUE(v.wait_exit());
        EXPECT_EQ(v.status, 0);
        EXPECT_EQ(v.err(), name_it ? "velotra: there is no global configuration file /var/lib/velotra/velorc." +
                                         named + "; using the built-in settings\n"
                                   : "");
    }
    // A modem session keeps the administrator's message.
    tst::RunResult r = velotra({named});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, no_global(named));
}

TEST_F(FirstRun, DevicesThatCannotBeUsedAreNamedWithTheReason)
{
    tst::Pty theirs = group_line();
    std::string group = getgrgid(inst->group)->gr_name;
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } const cases[] = {
        {{"--device", "/dev/ttyUSB97"}, "velotra: cannot open /dev/ttyUSB97: No such file or directory\n"},
        {{"--device", theirs.slave_path},
         "velotra: you may not use " + theirs.slave_path + " (it belongs to group " + group +
             "; ask to be added to that group)\n"},
        // A device named where a configuration name goes.
        {{theirs.slave_path},
         no_global("_dev_pts_" + theirs.slave_path.substr(9)) + "To talk to the device " + theirs.slave_path +
             ", use: velotra --device " + theirs.slave_path + "\n"},
        // A board has no modem to dial with.
        {{"--device", "/dev/ttyUSB97", "-d", "1"},
         "velotra: -d dials through a modem; it cannot be used with --device\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.err);
        tst::RunResult r = velotra(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
    // Nothing reached the device.
    EXPECT_EQ(tst::drain(theirs.master, std::chrono::milliseconds(100)), "");

    tst::RunResult h = velotra({"-h"});
    EXPECT_EQ(h.status, 1);
    EXPECT_NE(h.out.find("compiled as /var/lib/velotra.\n\nvelotra --help also lists the options for devices and "
                         "logs.\n"),
              std::string::npos)
        << h.out;
}

// A busy configured port: the specified message, then who holds it.
TEST_F(FirstRun, BusyPortNamesItsHolder)
{
    tst::Pty port = group_line();
    tst::TempDir lockdir("velotra-lock");
    ASSERT_EQ(chown(lockdir.path.c_str(), 0, inst->group), 0);
    ASSERT_EQ(chmod(lockdir.path.c_str(), 0775), 0);
    std::string conf = inst->lib.unique_name();
    inst->lib.write("velorc." + conf, "pr port " + port.slave_path + "\npr lock " + lockdir.path + "\n");
    std::string lock = lockdir.file("LCK.." + port.slave_path.substr(port.slave_path.rfind('/') + 1));
    pid_t holder = getpid();

    char line[64];
    snprintf(line, sizeof line, "%05d velotra ann\n", (int)holder);
    tst::write_file(lock, line);
    tst::RunResult r = velotra({"-o", conf});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Quorx is busy now, try back later!\nheld by velotra, process " + std::to_string(holder) +
                         ", user ann\n");
    unlink(lock.c_str());

    // Another program holding the device itself.
    int fd = open(port.slave_path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    r = velotra({"-o", conf});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Quorx is busy now, try back later!\nlocked by another program\n");
    EXPECT_FALSE(tst::file_exists(lock));
    close(fd);
}

// A cut VELOTRA would name files the user never named.
TEST_F(FirstRun, OverlongVelotraIsRefused)
{
    tst::TempDir logs("velotra-logs");
    ASSERT_EQ(chown(logs.path.c_str(), inst->user.uid, inst->user.gid), 0);
    std::string log = logs.path + "/" + std::string(87 - 30 - logs.path.size(), 'l') + ".log";
    std::string value = "--device ~/ttyS0 --log " + log + " -o";
    value = value.substr(0, 87 - 3);
    value += " -o";
    ASSERT_EQ(value.size(), 87u);
    tst::RunResult r = velotra({}, {{"VELOTRA", value}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velotra: VELOTRA is longer than 79 characters\n");
    // Neither the named log nor the one the cut would name exists.
    DIR *d = opendir(logs.path.c_str());
    int files = 0;
    while (dirent *e = readdir(d))
        files += e->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(files, 0);
    // 79 characters are still taken.
    r = velotra({}, {{"VELOTRA", "-c on -h" + std::string(79 - 8, ' ')}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Usage: velotra"), std::string::npos) << r.err;
}

// --list on this machine, as an installed program shows it.
TEST_F(FirstRun, ListRunsOnThisMachine)
{
    tst::RunResult r = velotra({"--list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_FALSE(r.out.empty());
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);)
        EXPECT_TRUE(l.rfind("/dev/", 0) == 0 || l == "No serial devices found on this machine.") << l;
}

// --list over a machine of our own making: a USB adapter with its by-id
// name, a built-in port, and legacy ports without hardware, which are left
// out.
TEST(ListDevices, ShowsPathDriverAdapterAndAccess)
{
    if (!tst::is_root())
        GTEST_SKIP() << "needs root to run as a user other than the files' owner";
    tst::TempDir root("velotra-sysroot");
    auto mk = [&](const std::string &p) {
        for (size_t i = p.find('/'); i != std::string::npos; i = p.find('/', i + 1))
            mkdir((root.path + "/" + p.substr(0, i)).c_str(), 0755);
        mkdir((root.path + "/" + p).c_str(), 0755);
    };
    auto link = [&](const std::string &target, const std::string &p) {
        ASSERT_EQ(symlink(target.c_str(), (root.path + "/" + p).c_str()), 0) << p;
    };
    // The USB device, its interface, and the tty below it.
    std::string usb = "sys/devices/pci0/usb1/1-1";
    mk(usb + "/1-1:1.0/ttyUSB0");
    mk("sys/bus/usb-serial/drivers/ftdi_sio");
    tst::write_file(root.path + "/" + usb + "/idVendor", "0403\n");
    tst::write_file(root.path + "/" + usb + "/idProduct", "6001\n");
    tst::write_file(root.path + "/" + usb + "/manufacturer", "FTDI\n");
    tst::write_file(root.path + "/" + usb + "/product", "FT232R USB UART\n");
    tst::write_file(root.path + "/" + usb + "/serial", "A50285BI\n");
    link("../../../../bus/usb-serial/drivers/ftdi_sio", usb + "/1-1:1.0/ttyUSB0/driver");
    mk("sys/class/tty/ttyUSB0");
    link("../../../../" + usb + "/1-1:1.0/ttyUSB0", "sys/class/tty/ttyUSB0/device");
    // A built-in port and a legacy one without hardware.
    mk("sys/devices/pnp0/00:01");
    mk("sys/bus/pnp/drivers/serial");
    link("../../../bus/pnp/drivers/serial", "sys/devices/pnp0/00:01/driver");
    for (const char *n : {"ttyS0", "ttyS1"}) {
        mk(std::string("sys/class/tty/") + n);
        link("../../../devices/pnp0/00:01", std::string("sys/class/tty/") + n + "/device");
    }
    tst::write_file(root.path + "/sys/class/tty/ttyS0/type", "4\n");
    tst::write_file(root.path + "/sys/class/tty/ttyS1/type", "0\n");
    // Terminals that are no serial ports.
    mk("sys/class/tty/tty1");
    mk("sys/class/tty/ptmx");
    // The device files: the adapter is the user's, the port is not.
    mk("dev/serial/by-id");
    tst::write_file(root.path + "/dev/ttyUSB0", "", 0666);
    tst::write_file(root.path + "/dev/ttyS0", "", 0600);
    link("../../ttyUSB0", "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");

    tst::RunOpts o;
    o.args = {"--list"};
    o.env = {{"VELOTRA_SYSROOT", root.path}, {"HOME", root.path}};
    if (tst::is_root()) {
        tst::User u = tst::test_user();
        o.uid = u.uid;
        o.gid = u.gid;
    }
    tst::RunResult r = tst::run(o);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string gname = getgrgid(getgid())->gr_name;
    EXPECT_EQ(r.out, "/dev/ttyS0  serial  (you may not open it: group " + gname +
                         ")\n"
                         "/dev/ttyUSB0 (/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0)  ftdi_sio  "
                         "USB 0403:6001 FTDI FT232R USB UART, serial A50285BI  (you may open it)\n");

    // Nothing found says so.
    tst::TempDir empty("velotra-sysroot");
    o.env["VELOTRA_SYSROOT"] = empty.path;
    r = tst::run(o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "No serial devices found on this machine.\n");
}

} // namespace
