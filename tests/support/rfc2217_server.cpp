/*
 * Serves one telnet client at a time on the loopback address, records what it sends and answers
 * its com-port commands. A background thread in run() accepts, reads and passes each block to
 * take(), a byte-by-byte parser that fills the recordings and replies through put(). The test's
 * thread works through the public methods; mu_ guards the state both threads use, and cv_ tells
 * wait() that something arrived. The recordings are not cleared between connections.
 */
#include "support/rfc2217_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace tst {

namespace {
// The four verbs are consecutive, which the parser relies on for its range test and for indexing
// their names.
constexpr unsigned char T_IAC = 255, T_DONT = 254, T_DO = 253, T_WONT = 252, T_WILL = 251, T_SB = 250,
                        T_SE = 240, COMPORT = 44;
}

ComPortServer::ComPortServer()
{
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port is left at 0, so the kernel picks a free one and getsockname reads it back for
    // port_.
    if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listen_fd_, 4) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        std::perror("ComPortServer");
    port_ = ntohs(a.sin_port);
    // run() polls without a time limit, so the destructor needs a descriptor to wake it with.
    if (pipe2(wake_, O_CLOEXEC) != 0)
        std::perror("pipe");
    // Started last, since the thread uses the descriptors set up above.
    th_ = std::thread([this] { run(); });
}

ComPortServer::~ComPortServer()
{
    {
        std::lock_guard<std::mutex> l(mu_);
        stopping_ = true;
    }
    (void)!write(wake_[1], "q", 1);
    // The descriptors may be closed only once the thread has stopped using them.
    th_.join();
    for (int fd : {listen_fd_, client_, wake_[0], wake_[1]})
        if (fd >= 0)
            close(fd);
}

void ComPortServer::silent(int what)
{
    std::lock_guard<std::mutex> l(mu_);
    silent_.insert(what);
}

void ComPortServer::refuse_comport()
{
    std::lock_guard<std::mutex> l(mu_);
    refuse_ = true;
}

// Called with mu_ held.
void ComPortServer::put(const std::string &bytes)
{
    if (client_ < 0)
        return;
    size_t off = 0;
    while (off < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test.
        ssize_t n = ::send(client_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

void ComPortServer::send(const std::string &payload)
{
    std::string out;
    for (char c : payload) {
        out += c;
        // A data byte 255 would read as the start of a command, so it goes out twice.
        if (static_cast<unsigned char>(c) == T_IAC)
            out += c;
    }
    send_raw(out);
}

void ComPortServer::send_raw(const std::string &bytes)
{
    std::lock_guard<std::mutex> l(mu_);
    put(bytes);
}

void ComPortServer::drop_client()
{
    std::lock_guard<std::mutex> l(mu_);
    if (client_ >= 0) {
        // Only shuts the connection down: run() then reads end of file, closes the descriptor and
        // resets client_. Closing it here would pull it from under the thread's poll.
        shutdown(client_, SHUT_RDWR);
    }
}

std::string ComPortServer::raw()
{
    std::lock_guard<std::mutex> l(mu_);
    return raw_;
}
std::string ComPortServer::payload()
{
    std::lock_guard<std::mutex> l(mu_);
    return payload_;
}
std::vector<std::string> ComPortServer::subnegs()
{
    std::lock_guard<std::mutex> l(mu_);
    return subnegs_;
}
std::vector<std::string> ComPortServer::verbs()
{
    std::lock_guard<std::mutex> l(mu_);
    return verbs_;
}
int ComPortServer::connections()
{
    std::lock_guard<std::mutex> l(mu_);
    return connections_;
}

bool ComPortServer::wait(const std::function<bool()> &pred, std::chrono::milliseconds deadline)
{
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // Called without mu_, because predicates use the getters, which lock it, and the mutex is
        // not recursive.
        if (pred())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return pred();
        std::unique_lock<std::mutex> l(mu_);
        // The 20 ms limit covers a notification that comes between the test of pred and this wait.
        cv_.wait_for(l, std::chrono::milliseconds(20));
    }
}

// Called with mu_ held.
void ComPortServer::take(const unsigned char *p, size_t n)
{
    raw_.append(reinterpret_cast<const char *>(p), n);
    for (size_t i = 0; i < n; i++) {
        unsigned char b = p[i];
        // st_, verb_ and sb_ outlive the call, so a sequence split over two reads is still parsed
        // as one.
        switch (st_) {
        case DATA:
            if (b == T_IAC)
                st_ = IAC;
            else
                payload_ += static_cast<char>(b);
            break;
        case IAC:
            // The default for two-byte commands such as NOP, which are skipped; the branches below
            // choose another state where more bytes follow.
            st_ = DATA;
            if (b == T_IAC) {
                payload_ += static_cast<char>(b);
            } else if (b >= T_WILL && b <= T_DONT) {
                verb_ = b;
                st_ = VERB;
            } else if (b == T_SB) {
                sb_.clear();
                st_ = SB;
            }
            break;
        case VERB: {
            static const char *names[] = {"WILL", "WONT", "DO", "DONT"};
            // For DO (253) the index is 253 - 251 = 2.
            verbs_.push_back(std::string(names[verb_ - T_WILL]) + " " + std::to_string(b));
            std::string reply;
            auto say = [&](unsigned char v) {
                reply += static_cast<char>(T_IAC);
                reply += static_cast<char>(v);
                reply += static_cast<char>(b);
            };
            // Options 0 (BINARY), 3 (SUPPRESS-GO-AHEAD) and, unless refused, 44 get DO; others get
            // DONT. WONT and DONT are recorded but get no reply.
            if (verb_ == T_WILL)
                say((b == COMPORT && refuse_) || (b != 0 && b != 3 && b != COMPORT) ? T_DONT : T_DO);
            else if (verb_ == T_DO)
                say(b == 0 || b == 3 ? T_WILL : T_WONT);
            put(reply);
            st_ = DATA;
            break;
        }
        case SB:
            if (b == T_IAC)
                st_ = SB_IAC;
            else
                sb_ += static_cast<char>(b);
            break;
        case SB_IAC:
            // A doubled 255 inside a subnegotiation is one data byte, and the subnegotiation goes
            // on.
            if (b == T_IAC) {
                sb_ += static_cast<char>(b);
                st_ = SB;
                break;
            }
            st_ = DATA;
            // Only SE completes a subnegotiation; after another byte the collected part is dropped
            // unrecorded.
            if (b != T_SE)
                break;
            subnegs_.push_back(sb_);
            if (sb_.size() >= 2 && static_cast<unsigned char>(sb_[0]) == COMPORT) {
                int cmd = static_cast<unsigned char>(sb_[1]);
                // The bytes 44 5 8 give key 508. silent(508) mutes that one value, while silent(5)
                // mutes every SET-CONTROL, as both key and cmd are looked up.
                int key = cmd == 5 && sb_.size() >= 3 ? 500 + static_cast<unsigned char>(sb_[2]) : cmd;
                if (!silent_.count(key) && !silent_.count(cmd) && cmd < 100) {
                    std::string ans;
                    ans += static_cast<char>(T_IAC);
                    ans += static_cast<char>(T_SB);
                    ans += static_cast<char>(COMPORT);
                    // Answers carry the command plus 100: a client's 44 1 0 0 37 128 (9600 baud)
                    // comes back as 44 101 0 0 37 128 between IAC SB and IAC SE.
                    ans += static_cast<char>(cmd + 100);
                    for (size_t k = 2; k < sb_.size(); k++) {
                        ans += sb_[k];
                        // sb_ holds the value undoubled, so 255 must be doubled again on the way
                        // out.
                        if (static_cast<unsigned char>(sb_[k]) == T_IAC)
                            ans += sb_[k];
                    }
                    ans += static_cast<char>(T_IAC);
                    ans += static_cast<char>(T_SE);
                    put(ans);
                }
            }
            break;
        }
    }
}

void ComPortServer::run()
{
    unsigned char buf[4096];
    for (;;) {
        int client;
        {
            std::lock_guard<std::mutex> l(mu_);
            if (stopping_)
                return;
            // Only this thread changes client_ after construction, so the copy stays valid once
            // the lock is released.
            client = client_;
        }
        // While a client is connected the listener isn't polled; further clients wait in its
        // backlog.
        pollfd p[2] = {{wake_[0], POLLIN, 0}, {client >= 0 ? client : listen_fd_, POLLIN, 0}};
        if (poll(p, 2, -1) < 0)
            continue;
        if (p[0].revents)
            return;
        if (!p[1].revents)
            continue;
        if (client < 0) {
            int c = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            std::lock_guard<std::mutex> l(mu_);
            if (c >= 0) {
                client_ = c;
                connections_++;
                // A sequence the last client left half sent must not swallow the first bytes of
                // this one.
                st_ = DATA;
            }
            cv_.notify_all();
            continue;
        }
        // Read without the lock, so the test's thread can use the getters meanwhile.
        ssize_t n = read(client, buf, sizeof buf);
        std::lock_guard<std::mutex> l(mu_);
        if (n <= 0) {
            close(client_);
            // Sends the next round back to the listener, so a client can reconnect.
            client_ = -1;
        } else {
            take(buf, static_cast<size_t>(n));
        }
        cv_.notify_all();
    }
}

} // namespace tst
