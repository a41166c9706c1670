// A small recording telnet / com-port control server on 127.0.0.1, for what a
// console server on a pty cannot show (DTR, RTS, BREAK, servers that leave
// settings unanswered). It runs on a thread of the test, takes one client at
// a time, records everything the client sends (raw bytes, payload with IAC
// undoubled, each subnegotiation), agrees to BINARY, SUPPRESS-GO-AHEAD and
// COM-PORT-OPTION, and answers each com-port command with its value unless
// told to stay silent about it. Its parser is its own, written from the
// protocol, not the program's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tst {

class ComPortServer {
public:
    ComPortServer();
    ~ComPortServer();
    ComPortServer(const ComPortServer &) = delete;
    ComPortServer &operator=(const ComPortServer &) = delete;

    int port() const { return port_; }

    // Com-port commands (1 = SET-BAUDRATE ...) left unanswered; for
    // SET-CONTROL (5) the value is given as 500 + value (508 = DTR ON).
    void silent(int what);
    // Refuse the com-port option (DONT COM-PORT-OPTION).
    void refuse_comport();

    // Payload to the client (IAC doubled), or raw bytes as they are.
    void send(const std::string &payload);
    void send_raw(const std::string &bytes);
    // Closes the client's connection (the server goes on listening).
    void drop_client();

    // What the client sent, so far.
    std::string raw();
    std::string payload();
    // Each subnegotiation as the bytes between IAC SB and IAC SE, undoubled.
    std::vector<std::string> subnegs();
    // Options negotiated by the client: "WILL 0", "DO 3", ...
    std::vector<std::string> verbs();
    int connections();

    // Waits until pred holds (checked whenever something arrives) or the
    // deadline passes; returns pred().
    bool wait(const std::function<bool()> &pred,
              std::chrono::milliseconds deadline = std::chrono::milliseconds(8000));

private:
    void run();
    void take(const unsigned char *p, size_t n);
    void put(const std::string &bytes);

    int listen_fd_ = -1, client_ = -1, port_ = 0;
    int wake_[2] = {-1, -1};
    bool stopping_ = false;
    std::mutex mu_;
    std::condition_variable cv_;
    std::thread th_;
    std::set<int> silent_;
    bool refuse_ = false;
    int connections_ = 0;
    std::string raw_, payload_, sb_;
    std::vector<std::string> subnegs_, verbs_;
    enum { DATA, IAC, VERB, SB, SB_IAC } st_ = DATA;
    unsigned char verb_ = 0;
};

} // namespace tst
