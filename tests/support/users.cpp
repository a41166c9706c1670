/*
 * Looks up test users and groups, creates the absent ones with the system's account tools, and
 * installs set-id copies of a binary. The lookup and the creation happen under one file lock, so
 * parallel test programs do not both try to create the same name. The tools are started through
 * run(), which bounds them with a time-out.
 */
#include "support/users.h"

#include "support/run.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/file.h>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace tst {

namespace {

int system_tool(const std::vector<std::string> &args)
{
    RunOpts o;
    // args[0] must be a full path, since run() uses execve, which does not search PATH.
    o.program = args[0];
    o.args.assign(args.begin() + 1, args.end());
    o.timeout = std::chrono::milliseconds(30000);
    return run(o).status;
}

// useradd and groupadd take their own lock, but two test programs creating
// the same user at once would still race on the "does it exist" check.
struct AccountsLock {
    int fd;
    AccountsLock() : fd(open("/tmp/.velotra-tests-accounts.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        // A function holding this lock must not call another that takes it: flock through a second
        // descriptor blocks even within one process.
        if (fd >= 0) flock(fd, LOCK_EX);
    }
    ~AccountsLock() { if (fd >= 0) close(fd); }
};

} // namespace

bool is_root()
{
    return geteuid() == 0;
}

gid_t ensure_group(const std::string &name)
{
    AccountsLock l;
    if (struct group *g = getgrnam(name.c_str()))
        return g->gr_gid;
    // The tool's exit status is not looked at; the second lookup decides whether the group exists.
    system_tool({"/usr/sbin/groupadd", "--system", name});
    struct group *g = getgrnam(name.c_str());
    if (!g)
        throw std::runtime_error("cannot create group " + name);
    return g->gr_gid;
}

User ensure_user(const std::string &name)
{
    AccountsLock l;
    struct passwd *p = getpwnam(name.c_str());
    if (!p) {
        system_tool({"/usr/sbin/useradd", "-m", "-U", "-s", "/bin/sh", name});
        p = getpwnam(name.c_str());
    }
    if (!p)
        throw std::runtime_error("cannot create user " + name);
    User u{name, p->pw_uid, p->pw_gid, p->pw_dir};
    // Also covers an account that was already there without its home directory. When the directory
    // exists, mkdir just fails and the owner is set again.
    mkdir(u.home.c_str(), 0755);
    if (chown(u.home.c_str(), u.uid, u.gid) < 0) { /* best effort */ }
    return u;
}

User test_user()
{
    return ensure_user("velotest");
}

gid_t program_group()
{
    return ensure_group("velodev");
}

std::string privileged_copy(const std::string &src, const std::string &dir,
                            const std::string &name, uid_t owner, gid_t group, bool setuid)
{
    std::string dst = dir + "/" + name;
    write_file(dst, read_file(src), 0755);
    if (chown(dst.c_str(), owner, group) < 0)
        throw std::runtime_error("privileged_copy: chown failed");
    // chown clears the set-id bits, so they go on afterwards.
    if (chmod(dst.c_str(), (setuid ? 04000 : 0) | 02755) < 0)
        throw std::runtime_error("privileged_copy: chmod failed");
    return dst;
}

} // namespace tst
