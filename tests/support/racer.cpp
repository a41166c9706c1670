/*
 * Starts several processes on separate terminals, holds them at a gate and watches which ends
 * first. start_together() forks them all; each child prepares itself, then polls for the go file
 * and executes the command. pump_racers() is the loop beneath the rest: it empties the terminals
 * and stores exit results in status, where -2 means not yet reaped. first_to_end() and end_racer()
 * only give it a condition on status.
 */
#include "support/racer.h"
#include "support/run.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <csignal>
#include <unistd.h>

namespace tst {

void start_racer(Racer &r, const std::string &go, uid_t uid, gid_t gid, const std::vector<std::string> &argv,
                 const std::vector<std::string> &env)
{
    // Everything the child needs is made before the fork.
    std::vector<char *> av, ev;
    // The arrays borrow the strings' memory; the child has its own copy of it after the fork.
    for (const auto &a : argv)
        av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    for (const auto &e : env)
        ev.push_back(const_cast<char *>(e.c_str()));
    ev.push_back(nullptr);
    r.pid = fork();
    if (r.pid != 0)
        return;
    // Only a session leader without a terminal can take one as its controlling terminal.
    setsid();
    int fd = open(r.tty.slave_path.c_str(), O_RDWR);
    ioctl(fd, TIOCSCTTY, 0);
    dup2(fd, 0);
    dup2(fd, 1);
    // Opened before the change of user, so the file is created with the rights of the test itself.
    int efd = open(r.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(efd, 2);
    // Groups go first: once the user id is given up, the process may no longer change them. Exit
    // status 120 marks a failure here and 121 a failed execve.
    if (uid != getuid() &&
        (setgroups(0, nullptr) < 0 || setresgid(gid, gid, gid) < 0 || setresuid(uid, uid, uid) < 0))
        _exit(120);
    struct stat sb;
    // The file must not exist beforehand, or the child won't wait. Polling every 200 microseconds
    // keeps the starts close together.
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
            // The output is thrown away. A round takes up to about 20 ms for each racer, and the
            // deadline is checked only between rounds.
            drain(rs[i].tty.master, std::chrono::milliseconds(5), std::chrono::milliseconds(20));
            int st;
            // A racer already reaped is skipped, as its pid may have been given to another
            // process.
            if (rs[i].status == -2 && waitpid(rs[i].pid, &st, WNOHANG) == rs[i].pid)
                rs[i].status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        }
    }
    return true;
}

void start_together(Racer *rs, int n, const std::string &go, const std::string &err_prefix, uid_t uid, gid_t gid,
                    const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
    for (int i = 0; i < n; i++) {
        rs[i].err_path = err_prefix + std::to_string(i);
        start_racer(rs[i], go, uid, gid, argv, env);
    }
    // Gives the children time to reach the gate before it opens.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    write_file(go, "");
}

int first_to_end(Racer *rs, int n, std::chrono::milliseconds d)
{
    int first = -1;
    pump_racers(rs, n, [&] {
        // When several are reaped in the same round, the lowest index wins.
        for (int i = 0; i < n && first < 0; i++)
            if (rs[i].status != -2)
                first = i;
        return first >= 0;
    }, d);
    return first;
}

bool end_racer(Racer *rs, int n, Racer &r, std::chrono::milliseconds d)
{
    kill(r.pid, SIGTERM);
    if (pump_racers(rs, n, [&] { return r.status != -2; }, d))
        return true;
    kill(r.pid, SIGKILL);
    // SIGKILL can't be caught, so this blocking wait is short.
    waitpid(r.pid, nullptr, 0);
    return false;
}

} // namespace tst
