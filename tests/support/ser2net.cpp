/*
 * Runs a ser2net process that serves a pseudo-terminal on a loopback TCP port, and offers small
 * socket helpers for the tests. The constructor opens the pty and picks the port; start() writes
 * the configuration, forks the server and polls the kernel's socket table until the port is
 * listening. stop() ends and reaps the process but keeps pty and port, so start() can be called
 * again under the same URL.
 */
#include "support/ser2net.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace tst {

bool Ser2net::installed()
{
    return access(program, X_OK) == 0;
}

// Binding to port 0 lets the kernel choose a free port, which getsockname reads back. Closing the
// socket releases it again, so nothing reserves the number for the caller. The result is 0 when
// binding fails.
int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

int connect_loopback(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool listening(int port)
{
    // The kernel's table of TCP sockets: a listener (state 0A) on
    // 127.0.0.1:port. Looking does not connect, so the server sees nothing.
    std::ifstream in("/proc/net/tcp");
    std::string line;
    char want[32];
    std::snprintf(want, sizeof want, "0100007F:%04X", port);
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string sl, local, remote, st;
        f >> sl >> local >> remote >> st;
        if (local == want && st == "0A")
            return true;
    }
    return false;
}

Ser2net::Ser2net(const std::string &acc) : accepter(acc)
{
    dev = open_pty(24, 80, true);
    port = free_port();
}

Ser2net::~Ser2net()
{
    stop();
}

bool Ser2net::start()
{
    std::string conf = dir.file("ser2net.yaml");
    // "telnet(rfc2217)" becomes "telnet(rfc2217),tcp", and an empty accepter becomes plain "tcp";
    // address and port follow in the configuration.
    std::string acc = accepter.empty() ? "tcp" : accepter + ",tcp";
    write_file(conf, "connection: &line\n"
                     "  accepter: " + acc + ",127.0.0.1," + std::to_string(port) + "\n"
                     "  connector: serialdev," + dev.slave_path + ",115200n81,local\n"
                     "  options:\n"
                     "    kickolduser: false\n");
    pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        // Drops descriptors inherited from the test, the pty master among them, so the server does
        // not hold the device side of its own line open.
        for (int i = 3; i < 1024; i++)
            close(i);
        std::string pidf = dir.file("ser2net.pid");
        execl(program, program, "-n", "-u", "-c", conf.c_str(), "-P", pidf.c_str(), (char *)nullptr);
        _exit(127);
    }
    // Up to 500 looks 10 ms apart, about 5 s. A server that exits early is reaped and reported at
    // once; after a time-out pid stays set, so stop() can still end it.
    for (int i = 0; i < 500; i++) {
        if (listening(port))
            return true;
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void Ser2net::stop()
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 300 && waitpid(pid, nullptr, WNOHANG) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Zero means still running after about 3 s. If the loop already reaped the process, waitpid
    // fails with -1 instead and no SIGKILL is sent to an id that may have been reused.
    if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

std::string Ser2net::url(const std::string &scheme) const
{
    return scheme + "://127.0.0.1:" + std::to_string(port);
}

} // namespace tst
