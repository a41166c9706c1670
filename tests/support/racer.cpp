#include "support/racer.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tst {

void start_racer(Racer &r, const std::string &go, uid_t uid, gid_t gid, const std::vector<std::string> &argv,
                 const std::vector<std::string> &env)
{
    // Everything the child needs is made before the fork.
    std::vector<char *> av, ev;
    for (const auto &a : argv)
        av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    for (const auto &e : env)
        ev.push_back(const_cast<char *>(e.c_str()));
    ev.push_back(nullptr);
    r.pid = fork();
    if (r.pid != 0)
        return;
    setsid();
    int fd = open(r.tty.slave_path.c_str(), O_RDWR);
    ioctl(fd, TIOCSCTTY, 0);
    dup2(fd, 0);
    dup2(fd, 1);
    int efd = open(r.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(efd, 2);
    if (uid != getuid() &&
        (setgroups(0, nullptr) < 0 || setresgid(gid, gid, gid) < 0 || setresuid(uid, uid, uid) < 0))
        _exit(120);
    struct stat sb;
    while (stat(go.c_str(), &sb) < 0)
        usleep(200);
    execve(av[0], av.data(), ev.data());
    _exit(121);
}

bool pump_racers(Racer *rs, int n, const std::function<bool()> &pred, std::chrono::milliseconds d)
{
    auto end = std::chrono::steady_clock::now() + d;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        for (int i = 0; i < n; i++) {
            drain(rs[i].tty.master, std::chrono::milliseconds(5), std::chrono::milliseconds(20));
            int st;
            if (rs[i].status == -2 && waitpid(rs[i].pid, &st, WNOHANG) == rs[i].pid)
                rs[i].status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        }
    }
    return true;
}

} // namespace tst
