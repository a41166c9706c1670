// A real console server for network-line tests: ser2net (the Debian
// package), started with a configuration of its own on 127.0.0.1 at a port
// free at the time, serving a pty whose master the test plays the device on.
// Stopped (and its files removed) on destruction.
#pragma once

#include <string>
#include <sys/types.h>

#include "support/pty.h"
#include "support/run.h"

namespace tst {

struct Ser2net {
    static constexpr const char *program = "/usr/sbin/ser2net";
    static bool installed();

    TempDir dir{"velotra-ser2net"};
    Pty dev;                // the serial device: the test writes and reads dev.master
    int port = 0;
    pid_t pid = -1;
    std::string accepter;   // "telnet(rfc2217)", "telnet" or "" (raw tcp)

    explicit Ser2net(const std::string &accepter = "telnet(rfc2217)");
    ~Ser2net();
    Ser2net(const Ser2net &) = delete;
    Ser2net &operator=(const Ser2net &) = delete;

    // Starts it (again, on the same port) and waits until it listens; false
    // when it did not within a few seconds.
    bool start();
    // Ends it and waits for it.
    void stop();
    // "rfc2217://127.0.0.1:PORT" and the like.
    std::string url(const std::string &scheme = "rfc2217") const;
};

// A loopback port nobody listens on at the moment.
int free_port();
// Whether something listens on 127.0.0.1:port.
bool listening(int port);
// A connection to 127.0.0.1:port (blocking), or -1.
int connect_loopback(int port);

} // namespace tst
