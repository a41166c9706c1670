// The serial devices of this machine, read from sysfs, and the messages that
// help a user who names a device.
#include "core/devices.h"

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/privs.h"

namespace {

// Where sysfs and /dev are: a test may stand a tree of its own in their
// place, but only while the program holds no ids but the user's.
std::string root()
{
    const char *o = std::getenv("VELOTRA_SYSROOT");
    if (o && *o && getuid() == geteuid() && getgid() == getegid())
        return o;
    return "";
}

// The first line of a small sysfs file, without its newline; "" when none.
std::string first_line(const std::string &path)
{
    FILE *fp = std::fopen(path.c_str(), "re");
    if (!fp)
        return "";
    char buf[256];
    std::string s = std::fgets(buf, sizeof buf, fp) ? buf : "";
    std::fclose(fp);
    s.erase(std::find_if(s.begin(), s.end(), [](char c) { return c == '\n' || c == '\r'; }), s.end());
    // Device strings come from the hardware: only plain text is shown.
    for (char &c : s)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
            c = '?';
    return s;
}

std::string link_base(const std::string &path)
{
    char buf[PATH_MAX];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0)
        return "";
    buf[n] = 0;
    const char *b = std::strrchr(buf, '/');
    return b ? b + 1 : buf;
}

std::string group_of(const struct stat &sb)
{
    struct group *g = getgrgid(sb.st_gid);
    return g ? g->gr_name : std::to_string(sb.st_gid);
}

// The /dev/serial/by-id name that leads to /dev/<name>, if any.
std::string by_id(const std::string &r, const std::string &name)
{
    std::string dir = r + "/dev/serial/by-id";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return "";
    std::string found;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        if (link_base(dir + "/" + e->d_name) == name) {
            found = "/dev/serial/by-id/" + std::string(e->d_name);
            break;
        }
    }
    closedir(d);
    return found;
}

// One device, or "" when sysfs says it is a port without hardware.
std::string describe(const std::string &r, const std::string &name)
{
    std::string cls = r + "/sys/class/tty/" + name;
    struct stat sb;
    if (stat((cls + "/device").c_str(), &sb) != 0)
        return "";   // a virtual terminal or a pseudo-terminal
    std::string type = first_line(cls + "/type");
    if (type == "0")
        return "";   // a legacy port the machine does not have
    std::string line = "/dev/" + name;
    std::string id = by_id(r, name);
    if (!id.empty())
        line += " (" + id + ")";

    // The driver; the serial core's own port devices stand between a UART
    // and its driver on recent kernels.
    std::string dev = cls + "/device";
    std::string driver = link_base(dev + "/driver");
    for (std::string up = dev; (driver == "port" || driver == "ctrl") && up.size() < dev.size() + 12;) {
        up += "/..";
        driver = link_base(up + "/driver");
    }
    line += "  " + (driver.empty() ? std::string("unknown driver") : driver);

    // A USB adapter: the USB device is the nearest directory above the
    // interface that has a vendor id.
    char real[PATH_MAX];
    if (realpath(dev.c_str(), real)) {
        std::string p = real;
        for (int up = 0; up < 4 && p.size() > 1; up++) {
            std::string vid = first_line(p + "/idVendor");
            if (!vid.empty()) {
                line += "  USB " + vid + ":" + first_line(p + "/idProduct");
                for (const char *f : {"manufacturer", "product"}) {
                    std::string v = first_line(p + "/" + f);
                    if (!v.empty())
                        line += " " + v;
                }
                std::string serial = first_line(p + "/serial");
                if (!serial.empty())
                    line += ", serial " + serial;
                break;
            }
            p.erase(p.rfind('/'));
        }
    }

    std::string path = r + "/dev/" + name;
    if (access(path.c_str(), R_OK | W_OK) == 0)
        line += "  (you may open it)";
    else if (errno == EACCES && stat(path.c_str(), &sb) == 0)
        line += "  (you may not open it: group " + group_of(sb) + ")";
    else if (errno == ENOENT)
        line += "  (no device file)";
    else
        line += std::string("  (you may not open it: ") + std::strerror(errno) + ")";
    return line;
}

} // namespace

void list_devices()
{
    // Only what the user could see for themselves.
    drop_privs();
    std::string r = root();
    std::vector<std::string> names;
    if (DIR *d = opendir((r + "/sys/class/tty").c_str())) {
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    int found = 0;
    for (const std::string &n : names) {
        std::string l = describe(r, n);
        if (l.empty())
            continue;
        std::printf("%s\n", l.c_str());
        found++;
    }
    if (!found)
        std::printf("No serial devices found on this machine.\n");
    std::exit(0);
}

void device_refused(const char *path)
{
    int err = errno;
    struct stat sb;
    if (err == EACCES && with_user_ids([&] { return stat(path, &sb); }) == 0 && sb.st_gid != 0) {
        std::string g = group_of(sb);
        std::fprintf(stderr, "velotra: you may not use %s (it belongs to group %s; ask to be added to that group)\n",
                     path, g.c_str());
    } else if (err == EACCES) {
        std::fprintf(stderr, "velotra: you may not use %s\n", path);
    } else {
        std::fprintf(stderr, "velotra: cannot open %s: %s\n", path, std::strerror(err));
    }
    std::exit(1);
}

void device_hint(const char *confname)
{
    struct stat sb;
    if (confname[0] == '/' && with_user_ids([&] { return stat(confname, &sb); }) == 0 && S_ISCHR(sb.st_mode))
        std::fprintf(stderr, "To talk to the device %s, use: velotra --device %s\n", confname, confname);
}
