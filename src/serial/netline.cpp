// Network lines: the connection, the line operations over it, and lending it
// to programs as a plain byte stream.
#include "serial/netline.h"
#include "serial/portwrite.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/options.h"
#include "base/report.h"
#include "serial/sysdep1.h"

int net_connect_timeout_s = 5;
int net_answer_ms = 2000;

namespace {

long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// The settings a server answers; each one it leaves unanswered is told about
// once in a run.
enum Setting { S_COMPORT, S_SPEED, S_DATASIZE, S_PARITY, S_STOPSIZE, S_FLOW, S_DTR, S_RTS, S_BREAK,
               S_PURGE, S_COUNT };
constexpr const char *setting_name[S_COUNT] = {
    "com-port control", "speed", "data size", "parity", "stop bits", "flow control",
    "DTR", "RTS", "BREAK", "purge",
};

struct Net {
    bool active = false;        // this session's line is a network line
    int fd = -1;                // the connection, -1 while lost
    NetAddr addr;
    char where[300] = "";       // HOST:PORT as written
    sockaddr_storage sa{};      // the address the first connection reached
    socklen_t salen = 0;
    NetCodec codec;
    std::string outq;           // bytes the socket has not taken yet
    // Com-port commands made before the server agreed to the option.
    std::vector<std::pair<Setting, std::string>> held;
    long due[S_COUNT] = {};     // when an awaited answer is overdue; 0: none awaited
    bool told[S_COUNT] = {};
    bool told_refused = false, told_no_lines = false, wants_no_lines = false, told_speed = false;
    long asked_speed = -1;      // the speed last asked for
    long speed = -1;            // the speed the server says the port runs at
    int lines = 0;              // TIOCM_DTR / TIOCM_RTS as last set
    bool lines_set = false;
};
Net net;

bool comport() { return net.addr.kind == NetKind::rfc2217; }

// Hands the socket what it takes now. False on a hard error (errno set).
bool send_out()
{
    while (!net.outq.empty() && net.fd >= 0) {
        ssize_t n = send(net.fd, net.outq.data(), net.outq.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            net.outq.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

void queue_com(Setting s, std::string bytes)
{
    if (net.codec.comport_refused())
        return;
    if (!net.codec.comport_on()) {
        net.held.emplace_back(s, std::move(bytes));
        return;
    }
    net.outq += bytes;
    net.due[s] = now_ms() + net_answer_ms;
    send_out();
}

Setting answered(const ComAnswer &a)
{
    unsigned v = a.data.empty() ? 0 : static_cast<unsigned char>(a.data[0]);
    switch (a.cmd) {
    case cpc::SET_BAUDRATE: return S_SPEED;
    case cpc::SET_DATASIZE: return S_DATASIZE;
    case cpc::SET_PARITY: return S_PARITY;
    case cpc::SET_STOPSIZE: return S_STOPSIZE;
    case cpc::PURGE_DATA: return S_PURGE;
    case cpc::SET_CONTROL:
        return v <= 3 ? S_FLOW : v <= 6 ? S_BREAK : v <= 9 ? S_DTR : v <= 12 ? S_RTS : S_FLOW;
    default: return S_COUNT;
    }
}

// Bytes from the server: payload out, replies queued, answers noted.
void take(const unsigned char *raw, size_t n, std::string &payload)
{
    std::string reply;
    std::vector<ComAnswer> answers;
    bool was_on = net.codec.comport_on();
    net.codec.decode(raw, n, payload, reply, answers);
    net.outq += reply;
    for (const ComAnswer &a : answers) {
        Setting s = answered(a);
        if (s == S_COUNT)
            continue;
        net.due[s] = 0;
        if (s == S_SPEED && a.data.size() == 4) {
            long v = 0;
            for (char c : a.data)
                v = (v << 8) | static_cast<unsigned char>(c);
            // Zero asks for the speed without setting it.
            if (v > 0)
                net.speed = v;
        }
    }
    if (net.codec.comport_on() || net.codec.comport_refused())
        net.due[S_COMPORT] = 0;
    if (!was_on && net.codec.comport_on()) {
        auto held = std::move(net.held);
        net.held.clear();
        for (auto &h : held)
            queue_com(h.first, std::move(h.second));
    }
    if (net.codec.comport_refused())
        net.held.clear();
    send_out();
}

bool ours(int fd) { return net.fd >= 0 && fd == net.fd; }

int net_get_modem(int fd)
{
    if (!ours(fd))
        return local_line_ctl.get_modem(fd);
    int ms = comport() ? net.codec.modemstate() : -1;
    if (ms < 0 && !net.lines_set)
        return -1;
    int bits = net.lines;
    if (ms > 0) {
        if (ms & cpc::MS_CD)
            bits |= TIOCM_CAR;
        if (ms & cpc::MS_RI)
            bits |= TIOCM_RNG;
        if (ms & cpc::MS_DSR)
            bits |= TIOCM_DSR;
        if (ms & cpc::MS_CTS)
            bits |= TIOCM_CTS;
    }
    return bits;
}

void net_set_modem(int fd, int bits, bool on)
{
    if (!ours(fd))
        return local_line_ctl.set_modem(fd, bits, on);
    if (!comport()) {
        net.wants_no_lines = true;
        return;
    }
    if (bits & TIOCM_DTR)
        queue_com(S_DTR, NetCodec::comport(cpc::SET_CONTROL, on ? cpc::DTR_ON : cpc::DTR_OFF));
    if (bits & TIOCM_RTS)
        queue_com(S_RTS, NetCodec::comport(cpc::SET_CONTROL, on ? cpc::RTS_ON : cpc::RTS_OFF));
    int mine = bits & (TIOCM_DTR | TIOCM_RTS);
    net.lines = on ? net.lines | mine : net.lines & ~mine;
    net.lines_set = true;
}

void net_send_break(int fd)
{
    if (!ours(fd))
        return local_line_ctl.send_break(fd);
    if (!comport()) {
        net.wants_no_lines = true;
        return;
    }
    // As long as a local BREAK: about a quarter of a second.
    queue_com(S_BREAK, NetCodec::comport(cpc::SET_CONTROL, cpc::BREAK_ON));
    timespec ts{0, 250000000L};
    nanosleep(&ts, nullptr);
    queue_com(S_BREAK, NetCodec::comport(cpc::SET_CONTROL, cpc::BREAK_OFF));
}

ssize_t net_read(int fd, char *buf, size_t n)
{
    if (!ours(fd))
        return local_line_ctl.read(fd, buf, n);
    // Payload is never longer than the bytes it came in, so n raw bytes
    // always fit the caller's buffer once decoded.
    static unsigned char raw[16384];
    ssize_t got = ::read(fd, raw, n < sizeof raw ? n : sizeof raw);
    if (got <= 0)
        return got;
    std::string payload;
    take(raw, static_cast<size_t>(got), payload);
    if (payload.empty()) {
        errno = EAGAIN;
        return -1;
    }
    std::memcpy(buf, payload.data(), payload.size());
    return static_cast<ssize_t>(payload.size());
}

ssize_t net_write(int fd, const char *buf, size_t n)
{
    if (!ours(fd))
        return local_line_ctl.write(fd, buf, n);
    if (!send_out())
        return -1;
    if (!net.outq.empty()) {
        errno = EAGAIN;
        return -1;
    }
    size_t k = n < 4096 ? n : 4096;
    net.codec.encode(buf, k, net.outq);
    send_out();   // a hard error shows at the next write or read
    return static_cast<ssize_t>(k);
}

void net_set_params(int fd, const char *baudr, const char *par, const char *bits, int hwf, int swf)
{
    if (!ours(fd))
        return local_line_ctl.set_params(fd, baudr, par, bits, hwf, swf);
    if (!comport())
        return;
    bool found;
    long spd = m_speedvalue(baudr, found);
    if (found && spd > 0 && spd <= 0xffffffffL) {
        net.asked_speed = spd;
        queue_com(S_SPEED, NetCodec::baudrate(static_cast<uint32_t>(spd)));
    }
    // Mark and space parity travel as eight data bits with the top bit set
    // or clear, as on a local line.
    char b = bits[0] >= '5' && bits[0] <= '8' ? bits[0] : '8';
    bool markspace = par[0] == 'M' || par[0] == 'S';
    if (b == '7' && markspace)
        b = '8';
    queue_com(S_DATASIZE, NetCodec::comport(cpc::SET_DATASIZE, static_cast<unsigned char>(b - '0')));
    unsigned char p = par[0] == 'E' ? cpc::PAR_EVEN : par[0] == 'O' ? cpc::PAR_ODD : cpc::PAR_NONE;
    queue_com(S_PARITY, NetCodec::comport(cpc::SET_PARITY, p));
    if (start_opts.stopbits)
        queue_com(S_STOPSIZE, NetCodec::comport(cpc::SET_STOPSIZE, static_cast<unsigned char>(start_opts.stopbits)));
    unsigned char f = hwf ? cpc::FLOW_HARDWARE : swf ? cpc::FLOW_XONXOFF : cpc::FLOW_NONE;
    queue_com(S_FLOW, NetCodec::comport(cpc::SET_CONTROL, f));
}

long net_get_speed(int fd)
{
    if (!ours(fd))
        return local_line_ctl.get_speed(fd);
    return comport() ? net.speed : -1;
}

void net_flush(int fd)
{
    if (!ours(fd))
        return local_line_ctl.flush(fd);
    // What has arrived is read and dropped (its telnet commands still
    // count); the server is asked to drop what its port holds.
    unsigned char raw[4096];
    ssize_t got;
    while ((got = recv(fd, raw, sizeof raw, MSG_DONTWAIT)) > 0) {
        std::string payload;
        take(raw, static_cast<size_t>(got), payload);
    }
    if (comport())
        queue_com(S_PURGE, NetCodec::comport(cpc::PURGE_DATA, 3));
}

// Says it once in a run; told remembers.
void tell_once(bool &told, const char *text)
{
    if (told)
        return;
    told = true;
    report("%s", text);
}

void net_idle(int fd)
{
    if (!ours(fd))
        return local_line_ctl.idle(fd);
    send_out();
    char msg[200];
    if (net.codec.comport_refused() && !net.told_refused) {
        std::snprintf(msg, sizeof msg, "%.60s does not offer com-port control: the line keeps its settings",
                      net.where);
        tell_once(net.told_refused, msg);
    }
    if (net.wants_no_lines && !net.told_no_lines) {
        std::snprintf(msg, sizeof msg, "A %s line has no modem-control lines and no BREAK",
                      net.addr.kind == NetKind::tcp ? "tcp" : "telnet");
        tell_once(net.told_no_lines, msg);
    }
    long now = now_ms();
    for (int s = 0; s < S_COUNT; s++) {
        if (net.due[s] == 0 || now < net.due[s])
            continue;
        net.due[s] = 0;
        std::snprintf(msg, sizeof msg, "%.60s did not take the %s setting", net.where, setting_name[s]);
        tell_once(net.told[s], msg);
    }
    if (net.speed > 0 && net.asked_speed > 0 && net.speed != net.asked_speed) {
        std::snprintf(msg, sizeof msg, "%.60s does not take the speed %ld: it runs at %ld", net.where,
                      net.asked_speed, net.speed);
        tell_once(net.told_speed, msg);
    }
}

constexpr LineControl net_ops = {
    net_get_modem, net_set_modem, net_send_break, net_read, net_write,
    net_set_params, net_get_speed, net_flush, net_idle,
};

// Connects within timeout_ms. The descriptor (non-blocking), or -1 with err.
int connect_to(const sockaddr *sa, socklen_t len, int timeout_ms, int &err)
{
    int fd = socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    if (connect(fd, sa, len) < 0) {
        if (errno != EINPROGRESS) {
            err = errno;
            close(fd);
            return -1;
        }
        long end = now_ms() + timeout_ms;
        pollfd p{fd, POLLOUT, 0};
        int r;
        while ((r = poll(&p, 1, static_cast<int>(end - now_ms() > 0 ? end - now_ms() : 0))) < 0 &&
               errno == EINTR) {
        }
        int e = ETIMEDOUT;
        socklen_t l = sizeof e;
        if (r > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &l) < 0)
            e = errno;
        if (e) {
            err = e;
            close(fd);
            return -1;
        }
    }
    // Typing goes out a key at a time.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// A fresh connection's first words.
void start(int fd)
{
    net.fd = fd;
    net.codec.reset(net.addr.kind);
    net.outq = net.codec.opening();
    net.held.clear();
    for (long &d : net.due)
        d = 0;
    net.speed = -1;
    if (comport())
        net.due[S_COMPORT] = now_ms() + net_answer_ms;
    send_out();
}

// A server that is busy (its port taken by another client) says so as text
// and closes: the text, made fit for one line, is the reason given.
const char *closed_at_once(int fd)
{
    pollfd p{fd, POLLRDHUP, 0};
    if (poll(&p, 1, 300) <= 0 || !(p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
        return nullptr;
    static char why[200];
    unsigned char raw[512];
    ssize_t got = recv(fd, raw, sizeof raw, MSG_DONTWAIT);
    std::string text;
    if (got > 0)
        take(raw, static_cast<size_t>(got), text);
    std::string shown;
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < ' ' || u >= 127)
            c = ' ';
        if (c != ' ' || (!shown.empty() && shown.back() != ' '))
            shown += c;
    }
    while (!shown.empty() && shown.back() == ' ')
        shown.pop_back();
    std::snprintf(why, sizeof why, "closed by the server%s%.150s", shown.empty() ? "" : ": ",
                  shown.c_str());
    return why;
}

} // namespace

int net_parse(const char *text, NetAddr &out, const char **why)
{
    static constexpr struct {
        const char *prefix;
        NetKind kind;
    } schemes[] = {{"rfc2217://", NetKind::rfc2217}, {"telnet://", NetKind::telnet},
                   {"tcp://", NetKind::tcp}};
    std::string_view t = text;
    const char *rest = nullptr;
    for (auto &s : schemes)
        if (t.substr(0, std::strlen(s.prefix)) == s.prefix) {
            out.kind = s.kind;
            rest = text + std::strlen(s.prefix);
        }
    if (!rest)
        return 0;
    *why = "give HOST:PORT after the scheme (an IPv6 address in brackets)";
    std::string_view r = rest, host, port;
    if (!r.empty() && r[0] == '[') {
        size_t close = r.find(']');
        if (close == std::string_view::npos || close + 1 >= r.size() || r[close + 1] != ':')
            return -1;
        host = r.substr(1, close - 1);
        port = r.substr(close + 2);
    } else {
        size_t colon = r.rfind(':');
        if (colon == std::string_view::npos || r.find(':') != colon)
            return -1;
        host = r.substr(0, colon);
        port = r.substr(colon + 1);
    }
    if (!port.empty() && port.back() == '/')
        port.remove_suffix(1);
    if (host.empty() || host.size() >= sizeof out.host || host.find_first_of("/[] ") != std::string_view::npos)
        return -1;
    long n = 0;
    for (char c : port) {
        if (c < '0' || c > '9' || n > 65535)
            return -1;
        n = n * 10 + (c - '0');
    }
    if (port.empty() || n < 1 || n > 65535) {
        *why = "the port must be a number from 1 to 65535";
        return -1;
    }
    std::memcpy(out.host, host.data(), host.size());
    out.host[host.size()] = '\0';
    std::snprintf(out.port, sizeof out.port, "%ld", n);
    return 1;
}

int net_open(const char *url, const char **why)
{
    NetAddr a;
    const char *bad = "not a network line";
    if (net_parse(url, a, &bad) != 1) {
        *why = bad;
        return -1;
    }
    if (net.fd >= 0)
        close(net.fd);
    net = Net();
    net.addr = a;
    bool v6 = std::strchr(a.host, ':') != nullptr;
    std::snprintf(net.where, sizeof net.where, v6 ? "[%s]:%s" : "%s:%s", a.host, a.port);

    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *res = nullptr;
    int r = getaddrinfo(a.host, a.port, &hints, &res);
    if (r != 0) {
        *why = r == EAI_NONAME || r == EAI_NODATA ? "name not found"
             : r == EAI_SYSTEM                    ? std::strerror(errno)
                                                  : gai_strerror(r);
        return -1;
    }
    int fd = -1, err = 0;
    for (addrinfo *ai = res; ai && fd < 0; ai = ai->ai_next) {
        fd = connect_to(ai->ai_addr, ai->ai_addrlen, net_connect_timeout_s * 1000, err);
        if (fd >= 0) {
            std::memcpy(&net.sa, ai->ai_addr, ai->ai_addrlen);
            net.salen = ai->ai_addrlen;
        }
    }
    freeaddrinfo(res);
    if (fd < 0) {
        static char timed[64];
        std::snprintf(timed, sizeof timed, "timed out after %d seconds", net_connect_timeout_s);
        *why = err == ECONNREFUSED ? "connection refused"
             : err == ETIMEDOUT    ? timed
                                   : std::strerror(err);
        return -1;
    }
    start(fd);
    if (const char *closed = closed_at_once(fd)) {
        net_close();
        *why = closed;
        return -1;
    }
    net.active = true;
    line_ctl = net_ops;
    return fd;
}

int net_reopen()
{
    if (!net.active || net.salen == 0)
        return -1;
    int err;
    // The program waits for this: one second at most, the loop's own pace.
    int fd = connect_to(reinterpret_cast<const sockaddr *>(&net.sa), net.salen, 1000, err);
    if (fd < 0)
        return -1;
    start(fd);
    // A server that takes the connection only to say it is busy and close
    // has not given the line back: its words are not shown once a second.
    if (closed_at_once(fd)) {
        net_close();
        return -1;
    }
    return fd;
}

void net_close()
{
    if (net.fd >= 0) {
        send_out();
        close(net.fd);
    }
    net.fd = -1;
    net.outq.clear();
    net.held.clear();
}

void net_end()
{
    net_close();
    net.active = false;
    line_ctl = local_line_ctl;
}

const char *net_where() { return net.where; }
bool net_line_open() { return net.active; }

// Lending the line to a program: a pump between the program's socket and
// the connection runs on a thread of its own while the program runs (the
// program's main loop waits for it meanwhile and leaves the line alone).
namespace {

struct Lend {
    int ours = -1, theirs = -1;
    int stop[2] = {-1, -1};
    std::thread pump;
} lend;

void pump()
{
    // Signals are the main thread's business.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::string to_child;
    bool net_open = true, child_open = true;
    unsigned char buf[4096];
    for (;;) {
        pollfd p[3] = {{lend.stop[0], POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
        if (net_open) {
            p[1].fd = net.fd;
            p[1].events = static_cast<short>((to_child.size() < 65536 ? POLLIN : 0) |
                                             (net.outq.empty() ? 0 : POLLOUT));
        }
        if (child_open || !to_child.empty()) {
            p[2].fd = lend.ours;
            p[2].events = static_cast<short>((child_open ? POLLIN : 0) | (to_child.empty() ? 0 : POLLOUT));
        }
        if (poll(p, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (p[0].revents)
            return;
        if (p[1].revents & POLLOUT)
            send_out();
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::read(net.fd, buf, sizeof buf);
            if (n > 0) {
                std::string payload;
                take(buf, static_cast<size_t>(n), payload);
                to_child += payload;
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                // The program sees the end of the line; the main loop finds
                // it lost once the program is over.
                net_open = false;
                shutdown(lend.ours, SHUT_WR);
            }
        }
        if ((p[2].revents & POLLOUT) && !to_child.empty()) {
            ssize_t n = send(lend.ours, to_child.data(), to_child.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                to_child.erase(0, static_cast<size_t>(n));
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                to_child.clear();
        }
        if (p[2].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::read(lend.ours, buf, sizeof buf);
            if (n > 0) {
                net.codec.encode(reinterpret_cast<char *>(buf), static_cast<size_t>(n), net.outq);
                send_out();
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                child_open = false;
                if (p[2].revents & (POLLHUP | POLLERR))
                    to_child.clear();
            }
        }
    }
}

} // namespace

// A local port lent to a program, blocking for its run.
static int lent_port = -1;

int line_lend(int portfd)
{
    if (!ours(portfd)) {
        // The open file is shared with the program, which expects a line
        // that blocks; ours is non-blocking again once it is over.
        if (portfd >= 0) {
            m_nonblock(portfd, false);
            lent_port = portfd;
        }
        return portfd;
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0)
        return -1;
    if (pipe2(lend.stop, O_CLOEXEC) < 0) {
        close(sv[0]);
        close(sv[1]);
        return -1;
    }
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    lend.ours = sv[0];
    lend.theirs = sv[1];
    return sv[1];
}

void line_lend_run()
{
    if (lend.ours < 0)
        return;
    close(lend.theirs);
    lend.theirs = -1;
    lend.pump = std::thread(pump);
}

void line_lend_end()
{
    if (lent_port >= 0) {
        m_nonblock(lent_port, true);
        lent_port = -1;
    }
    if (lend.ours < 0)
        return;
    (void)!write(lend.stop[1], "x", 1);
    if (lend.pump.joinable())
        lend.pump.join();
    for (int *fd : {&lend.ours, &lend.theirs, &lend.stop[0], &lend.stop[1]}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}
