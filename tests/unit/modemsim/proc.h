// Child processes for the tool tests: start one with chosen descriptors and
// environment, wait for it with a deadline, and never leave one behind.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace toolt {

struct Child {
    pid_t pid = -1;
    int status = -1;

    Child() = default;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child() { kill_now(); }

    // Exit status, or -1 when it is still running at the deadline; killed by a
    // signal gives 128 + signal.
    int wait(std::chrono::milliseconds deadline = std::chrono::milliseconds(5000))
    {
        if (pid <= 0) return status;
        auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            int st;
            pid_t r = waitpid(pid, &st, WNOHANG);
            if (r == pid) {
                pid = -1;
                status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return status;
            }
            if (std::chrono::steady_clock::now() >= end) return -1;
            usleep(5000);
        }
    }

    void kill_now()
    {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

// Starts argv with the given descriptors as 0, 1 and 2 (-1 keeps the
// test's own) and extra NAME=value settings in its environment.
inline void spawn(Child &c, const std::vector<std::string> &argv, int in, int out, int err,
                  const std::vector<std::pair<std::string, std::string>> &env = {})
{
    pid_t pid = fork();
    if (pid == 0) {
        if (in >= 0) dup2(in, 0);
        if (out >= 0) dup2(out, 1);
        if (err >= 0) dup2(err, 2);
        for (int fd = 3; fd < 256; fd++) close(fd);
        for (const auto &e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
        std::vector<char *> av;
        for (const auto &a : argv) av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        execv(av[0], av.data());
        _exit(127);
    }
    c.pid = pid;
}

// Reads everything from fd until end of file or the deadline.
inline std::string slurp(int fd, std::chrono::milliseconds deadline = std::chrono::milliseconds(5000))
{
    std::string out;
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        long left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        struct pollfd pf { fd, POLLIN, 0 };
        int r = poll(&pf, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

struct TempDir {
    std::string path;
    TempDir()
    {
        char tmpl[] = "/tmp/toolsXXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::error_code ec; std::filesystem::remove_all(path, ec); }
    std::string file(const std::string &name, const std::string &text) const
    {
        std::string p = path + "/" + name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    std::string read(const std::string &name) const
    {
        std::ifstream f(path + "/" + name, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};

} // namespace toolt
