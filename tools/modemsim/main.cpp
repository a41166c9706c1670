// modemsim: a Hayes-style modem served on the master side of a pseudo-terminal.
// The slave side stands in for a serial port with a modem attached: a terminal
// program opens it, sends AT commands, dials numbers from a phone book and talks
// to whatever a connected call is bridged to.
#include "book.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using Clock = std::chrono::steady_clock;
using ms = std::chrono::milliseconds;

namespace {

// Runs a simulated modem as one poll loop over a signal pipe, the pty master and the far end of a
// call. Bytes from the computer enter through from_computer, which picks command_byte or
// online_bytes by M.mode; replies are queued in M.out by send and written by flush_out. A dial
// command copies a phone book entry into M.call, the loop later runs answer_call, and hang_up
// returns the modem to command mode. Delays are deadlines in the global M that the loop compares
// with the clock. reset_registers must run before the first command is read.
enum class Mode { Command, Dialing, Online, OnlineCommand };

// Progress of the login prompt for the current call. hang_up replaces it with a fresh one, so
// failures are counted per call.
struct LoginState {
    int stage = 0;          // 0 user name, 1 password, 2 built-in shell
    std::string line;
    std::string user;
    // Set after a carriage return, so that the line feed of a CR LF pair does not submit a second,
    // empty line.
    bool last_cr = false;
    int failures = 0;
};

// State of the one modem. bridge_fd and child belong to the current call and are given up in
// hang_up; child is set for a running command and stays -1 for a tcp bridge.
struct Modem {
    int master = -1;
    int slave = -1;         // held open so the master never reads EIO between clients
    std::string slave_path;
    Mode mode = Mode::Command;
    bool echo = true, verbose = true, quiet = false;
    // S registers, kept within 0 to 255 by run_commands. The code reads 2 as the escape character,
    // 3 as the line end, 5 as backspace and 12 as the guard time.
    int sreg[100] = {};
    std::string cmdline, lastcmd;
    bool dtr_low = false;

    // the call
    BookEntry call;
    Clock::time_point dial_due;
    // Set for a Silent entry: the loop then ignores dial_due, and the dial lasts until a key press
    // or a DTR drop ends it.
    bool dial_silent = false;
    Clock::time_point greet_due;   // when the login prompt is due (greet_pending)
    bool greet_pending = false;
    int bridge_fd = -1;
    pid_t child = -1;
    LoginState login;

    // escape to command mode
    int guard_default_ms = 1000;
    int plus = 0;
    Clock::time_point last_rx, plus_due;

    std::string out;        // bytes waiting to go to the computer
    int log_fd = -1, raw_fd = -1;
};

Modem M;
Book book;
std::string global_user, global_pass;
int sig_pipe[2] = {-1, -1};

// A signal handler is limited to async-signal-safe calls, so this writes a byte to the pipe that
// poll watches. errno is restored because the interrupted code may be about to test it.
void on_signal(int)
{
    int e = errno;
    char c = 1;
    (void)!write(sig_pipe[1], &c, 1);
    errno = e;
}

void write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Escapes line ends and other control bytes so that a log entry stays on one line; byte 27 becomes
// \x1b.
std::string quoted(std::string_view s)
{
    std::string r = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') { r += '\\'; r += static_cast<char>(c); }
        else if (c == '\r') r += "\\r";
        else if (c == '\n') r += "\\n";
        else if (c == '\t') r += "\\t";
        else if (c < 32 || c >= 127) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            r += b;
        } else r += static_cast<char>(c);
    }
    return r + "\"";
}

void logln(const std::string &s)
{
    if (M.log_fd < 0) return;
    std::string l = s + "\n";
    write_all(M.log_fd, l.data(), l.size());
}

// Queues bytes for the computer; nothing is written until flush_out runs.
void send(std::string_view s) { M.out.append(s); }

// S12 counts fiftieths of a second, so 50 gives 1000 ms.
int guard_ms() { return M.sreg[12] * 20; }

void reset_registers()
{
    for (auto &r : M.sreg) r = 0;
    M.sreg[2] = '+';
    M.sreg[3] = '\r';
    M.sreg[4] = '\n';
    M.sreg[5] = 8;
    M.sreg[7] = 50;
    // The option's limits of 20 to 5100 ms make this 1 to 255, the range S12 accepts. Division
    // rounds down to steps of 20 ms, so 1010 also gives 50.
    M.sreg[12] = M.guard_default_ms / 20;
    M.echo = true;
    M.verbose = true;
    M.quiet = false;
}

// Result codes: verbose "\r\nTEXT\r\n", numeric "N\r".
void result(const char *text, int code, bool eol = true)
{
    // Logged before the quiet test, so the log also shows results the computer is not sent.
    logln(std::string("result ") + quoted(text));
    if (M.quiet) return;
    if (M.verbose) {
        send("\r\n");
        send(text);
        if (eol) send("\r\n");
    } else {
        send(std::to_string(code));
        if (eol) send("\r");
    }
}

void result_ok() { result("OK", 0); }
void result_error() { result("ERROR", 4); }

void connect_result(bool eol)
{
    std::string t = "CONNECT";
    if (M.call.speed > 0) t += " " + std::to_string(M.call.speed);
    result(t.c_str(), 1, eol);
}

int outcome_code(Outcome o)
{
    switch (o) {
    case Outcome::Connect: return 1;
    case Outcome::NoCarrier: return 3;
    case Outcome::NoDialtone: return 6;
    case Outcome::Busy: return 7;
    case Outcome::NoAnswer: return 8;
    case Outcome::Voice: return 8;
    case Outcome::Silent: return 3;
    }
    return 3;
}

// Sends SIGHUP, waits up to 20 times 10 ms, then sends SIGKILL and reaps. The child leads its own
// process group after setsid, which the negative pid reaches; the plain pid covers a child that
// has not got that far.
void stop_child()
{
    if (M.child <= 0) return;
    kill(-M.child, SIGHUP);
    kill(M.child, SIGHUP);
    for (int i = 0; i < 20; i++) {
        if (waitpid(M.child, nullptr, WNOHANG) == M.child) { M.child = -1; return; }
        usleep(10000);
    }
    kill(-M.child, SIGKILL);
    kill(M.child, SIGKILL);
    waitpid(M.child, nullptr, 0);
    M.child = -1;
}

// Ends the call; report says whether the computer is told NO CARRIER.
void hang_up(const char *why, bool report)
{
    bool had = M.mode != Mode::Command;
    // Closing a command's pty master hangs up its terminal, so the child may already be ending
    // when stop_child starts to wait.
    if (M.bridge_fd >= 0) close(M.bridge_fd);
    M.bridge_fd = -1;
    stop_child();
    M.mode = Mode::Command;
    M.plus = 0;
    M.login = LoginState();
    if (had) logln(std::string("hangup ") + why);
    if (report) result("NO CARRIER", 3);
}

// Runs cmd through sh on a pty of its own and keeps the master as the bridge. On false no child
// was started and M is unchanged.
bool start_exec(const std::string &cmd)
{
    int pm, ps;
    if (openpty(&pm, &ps, nullptr, nullptr, nullptr) < 0) return false;
    pid_t pid = fork();
    if (pid < 0) {
        close(pm);
        close(ps);
        return false;
    }
    if (pid == 0) {
        // The child must lead a session without a terminal before TIOCSCTTY can make the pty its
        // controlling terminal.
        setsid();
        ioctl(ps, TIOCSCTTY, 0);
        dup2(ps, 0);
        dup2(ps, 1);
        dup2(ps, 2);
        // Drops inherited descriptors, among them pm, which gets its close-on-exec flag in the
        // parent after the fork.
        for (int fd = 3; fd < 1024; fd++) close(fd);
        // An ignored signal stays ignored across exec, and main ignores SIGPIPE.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // While the parent held this copy open, the master would not report that the child's side had
    // closed.
    close(ps);
    fcntl(pm, F_SETFD, FD_CLOEXEC);
    fcntl(pm, F_SETFL, fcntl(pm, F_GETFL) | O_NONBLOCK);
    M.child = pid;
    M.bridge_fd = pm;
    logln("exec " + quoted(cmd) + " pid " + std::to_string(pid));
    return true;
}

// Connects to the first address the resolver returns. Lookup and connect both block, so the main
// loop stands still meanwhile; O_NONBLOCK is set once the connection is up.
bool start_tcp(const std::string &host, int port)
{
    struct addrinfo hints {}, *res = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    std::string ps = std::to_string(port);
    if (getaddrinfo(host.c_str(), ps.c_str(), &hints, &res) != 0 || !res) return false;
    int fd = socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = fd >= 0 && connect(fd, res->ai_addr, res->ai_addrlen) == 0;
    freeaddrinfo(res);
    if (!ok) {
        if (fd >= 0) close(fd);
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    M.bridge_fd = fd;
    logln("tcp " + host + ":" + ps);
    return true;
}

void login_prompt() { send("login: "); }

void shell_prompt() { send("$ "); }

// Handles one finished line by stage: user name, password, then the small built-in shell. After
// hang_up the function must return at once, because L refers to M.login, which has just been
// reset.
void login_line()
{
    LoginState &L = M.login;
    std::string line = L.line;
    L.line.clear();
    if (L.stage == 0) {
        if (line.empty()) { login_prompt(); return; }
        L.user = line;
        L.stage = 1;
        send("Password: ");
    } else if (L.stage == 1) {
        if (L.user == M.call.user && line == M.call.pass) {
            logln("login " + quoted(L.user));
            send("Welcome, " + L.user + ".\r\n");
            // An entry with both login and exec starts its command here. From then on bridge_fd is
            // open and newly read bytes go to the command instead of login_byte.
            if (!M.call.exec.empty()) {
                if (!start_exec(M.call.exec)) hang_up("exec failed", true);
                return;
            }
            L.stage = 2;
            shell_prompt();
        } else {
            logln("login refused " + quoted(L.user));
            L.failures++;
            send("\r\nLogin incorrect\r\n");
            if (L.failures >= 3) { hang_up("login refused", true); return; }
            L.stage = 0;
            login_prompt();
        }
    } else {
        if (line == "exit" || line == "logout") {
            send("logout\r\n");
            hang_up("logout", true);
            return;
        }
        if (line.rfind("echo ", 0) == 0) send(line.substr(5) + "\r\n");
        else if (!line.empty()) send("sh: " + line + ": command not found\r\n");
        shell_prompt();
    }
}

void login_byte(unsigned char c)
{
    LoginState &L = M.login;
    if (c == '\n' && L.last_cr) { L.last_cr = false; return; }
    L.last_cr = c == '\r';
    if (c == '\r' || c == '\n') {
        send("\r\n");
        login_line();
    } else if (c == 8 || c == 127) {
        if (!L.line.empty()) {
            L.line.pop_back();
            if (L.stage != 1) send("\b \b");
        }
    } else if (L.line.size() < 256) {
        L.line += static_cast<char>(c);
        if (L.stage != 1) send(std::string(1, static_cast<char>(c)));
    }
}

// Called by the loop once dial_due has passed. The bridge is started before CONNECT is sent, so
// that a failed start can be reported as NO CARRIER instead.
void answer_call()
{
    const BookEntry &e = M.call;
    if (e.outcome != Outcome::Connect) {
        M.mode = Mode::Command;
        result(outcome_text(e.outcome), outcome_code(e.outcome));
        return;
    }
    bool ok = true;
    switch (e.bridge) {
    case Bridge::Exec: ok = start_exec(e.exec); break;
    case Bridge::Tcp: ok = start_tcp(e.host, e.port); break;
    default: break;
    }
    if (!ok) {
        M.mode = Mode::Command;
        logln("bridge failed");
        result("NO CARRIER", 3);
        return;
    }
    M.mode = Mode::Online;
    M.last_rx = Clock::now();
    M.plus = 0;
    connect_result(!e.noeol);
    M.greet_pending = false;
    if (e.bridge == Bridge::Login) {
        // With "greet=0.5" the loop sends the prompt 500 ms after CONNECT; without a delay it
        // follows at once.
        if (e.greet_ms > 0) {
            M.greet_pending = true;
            M.greet_due = Clock::now() + ms(e.greet_ms);
        } else {
            send("\r\n");
            login_prompt();
        }
    }
}

void dial(std::string_view number)
{
    // A copy, so the login settings added below do not change the book.
    M.call = lookup(book, number);
    if (M.call.outcome == Outcome::Connect && M.call.bridge == Bridge::None && !global_user.empty()) {
        M.call.bridge = Bridge::Login;
        M.call.user = global_user;
        M.call.pass = global_pass;
    }
    std::string n = normalise_number(number);
    logln("dial " + quoted(n) + " -> " + outcome_text(M.call.outcome)
          + (M.call.speed ? " " + std::to_string(M.call.speed) : std::string()));
    M.mode = Mode::Dialing;
    M.dial_silent = M.call.outcome == Outcome::Silent;
    // answer_call runs from the loop, not from here. With no delay the deadline has passed by the
    // loop's next turn.
    M.dial_due = Clock::now() + ms(M.call.delay_ms);
}

// Reads digits at i and moves i past them; with none it returns false and leaves v at 0. v stops
// growing once it reaches 100000, so a long run of digits is consumed without overflow and still
// fails the callers' range checks.
bool read_num(std::string_view s, size_t &i, int &v)
{
    bool any = false;
    v = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        if (v < 100000) v = v * 10 + (s[i] - '0');
        i++;
        any = true;
    }
    return any;
}

// Runs the commands that follow "AT". Sends the final result unless a dial
// or a return on line takes over.
void run_commands(std::string_view s)
{
    size_t i = 0;
    int v;
    while (i < s.size()) {
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i++])));
        switch (c) {
        case ' ':
            break;
        case 'D': {
            size_t semi = s.find(';', i);
            // Without a semicolon the remainder of the line is the number. In "D123;H" the number
            // is 123 and H runs next.
            std::string_view num = s.substr(i, semi == std::string_view::npos ? std::string_view::npos : semi - i);
            if (M.mode != Mode::Command) { result_error(); return; }
            if (semi != std::string_view::npos) {
                // Dial and stay in command mode: nothing to connect to here.
                logln("dial " + quoted(normalise_number(num)) + " stays in command mode");
                i = semi + 1;
                break;
            }
            dial(num);
            return;
        }
        case 'Z':
            read_num(s, i, v);
            // The call ends and the settings are reset before OK is sent, so OK goes out in the
            // default verbose form. Whatever follows Z on the line is skipped.
            hang_up("ATZ", false);
            reset_registers();
            result_ok();
            return;
        case 'H':
            read_num(s, i, v);
            hang_up("ATH", false);
            break;
        case 'O':
            read_num(s, i, v);
            // OnlineCommand is entered through the escape sequence, so in other modes there is no
            // call to return to.
            if (M.mode != Mode::OnlineCommand) { result("NO CARRIER", 3); return; }
            M.mode = Mode::Online;
            M.last_rx = Clock::now();
            M.plus = 0;
            logln("online");
            connect_result(true);
            return;
        case 'A':
            if (M.mode != Mode::Command) { result_error(); return; }
            result("NO CARRIER", 3);
            return;
        case 'E':
            // A missing digit counts as 0, so ATE and ATE0 do the same.
            if (!read_num(s, i, v)) v = 0;
            if (v > 1) { result_error(); return; }
            M.echo = v == 1;
            break;
        case 'V':
            if (!read_num(s, i, v)) v = 0;
            if (v > 1) { result_error(); return; }
            M.verbose = v == 1;
            break;
        case 'Q':
            if (!read_num(s, i, v)) v = 0;
            if (v > 1) { result_error(); return; }
            M.quiet = v == 1;
            break;
        case 'I':
            read_num(s, i, v);
            send("\r\nmodemsim\r\n");
            break;
        case 'S': {
            int r;
            // sreg has 100 slots, so this bound keeps r a valid index. "S12=50" stores 50, and
            // "S12?" then answers 050.
            if (!read_num(s, i, r) || r > 99) { result_error(); return; }
            if (i < s.size() && s[i] == '?') {
                i++;
                char b[16];
                std::snprintf(b, sizeof b, "\r\n%03d\r\n", M.sreg[r]);
                send(b);
            } else if (i < s.size() && s[i] == '=') {
                i++;
                if (!read_num(s, i, v) || v > 255) { result_error(); return; }
                M.sreg[r] = v;
            } else {
                result_error();
                return;
            }
            break;
        }
        case '+':
            // Extended commands: accepted as a whole.
            i = s.size();
            break;
        case '&': case '\\': case '%': case '#': case '*':
            // These prefixes need a letter and may take a number, as in &F1. They are accepted
            // without effect.
            if (i >= s.size() || !std::isalpha(static_cast<unsigned char>(s[i]))) { result_error(); return; }
            i++;
            read_num(s, i, v);
            break;
        default:
            if (!std::isalpha(static_cast<unsigned char>(c))) { result_error(); return; }
            read_num(s, i, v);
            break;
        }
    }
    // Reached when the line has run to its end; a plain AT has an empty body and gets OK too.
    result_ok();
}

void execute(const std::string &line)
{
    logln("cmd " + quoted(line));
    // Anything before "AT" is noise on the line, as a real modem sees it.
    size_t at = std::string::npos;
    // Takes the first AT in either case, so "xxatz" runs "z". A line without one is dropped with
    // no result.
    for (size_t k = 0; k + 1 < line.size(); k++)
        if (std::toupper(static_cast<unsigned char>(line[k])) == 'A'
            && std::toupper(static_cast<unsigned char>(line[k + 1])) == 'T') { at = k; break; }
    if (at == std::string::npos) return;
    std::string body = line.substr(at + 2);
    M.lastcmd = body;
    run_commands(body);
}

void command_byte(unsigned char c)
{
    // Echo comes first, so the line that turns echo off is itself still echoed.
    if (M.echo) send(std::string(1, static_cast<char>(c)));
    // Tested before the line feed, so that S3 set to 10 still ends a line.
    if (c == M.sreg[3]) {
        std::string line = M.cmdline;
        M.cmdline.clear();
        execute(line);
    } else if (c == '\n') {
        // line feeds after the carriage return are ignored
    } else if (c == M.sreg[5] || c == 127) {
        if (!M.cmdline.empty()) M.cmdline.pop_back();
    } else if (c == '/' && M.cmdline.size() == 1 && std::toupper(static_cast<unsigned char>(M.cmdline[0])) == 'A') {
        // A/ acts on the slash, without waiting for a line end. run_commands gets a view of
        // lastcmd and must not alter that string while it runs.
        M.cmdline.clear();
        logln("cmd \"A/\"");
        run_commands(M.lastcmd);
    } else if (M.cmdline.size() < 255) {
        M.cmdline += static_cast<char>(c);
    } else {
        M.cmdline.clear();
        result_error();
    }
}

void online_bytes(const unsigned char *p, size_t n)
{
    // One time stamp serves the whole read. When "+++" arrives in a single read after a long
    // pause, the first byte sees the guard time passed and the next two see a gap of 0 ms.
    auto now = Clock::now();
    for (size_t k = 0; k < n; k++) {
        unsigned char c = p[k];
        bool quiet_before = now - M.last_rx >= ms(guard_ms());
        // The first escape character needs a guard time of silence before it; the second and third
        // must each follow sooner than that. Another byte, or a fourth escape character, sets the
        // count back to 0. The loop completes the escape at plus_due.
        if (c == M.sreg[2] && M.plus < 3 && (M.plus == 0 ? quiet_before : !quiet_before)) {
            if (++M.plus == 3) M.plus_due = now + ms(guard_ms());
        } else {
            M.plus = 0;
        }
        M.last_rx = now;
    }
    if (M.call.bridge == Bridge::Login && M.bridge_fd < 0) {
        // Our own login prompt: the log shows what was typed, but not the
        // password, which is only ever given on the line.
        std::string shown;
        for (size_t k = 0; k < n && M.mode == Mode::Online && M.bridge_fd < 0; k++) {
            // Decided before login_byte runs, since that call may move to another stage.
            bool secret = M.login.stage == 1 && p[k] != '\r' && p[k] != '\n';
            shown += secret ? '*' : static_cast<char>(p[k]);
            login_byte(p[k]);
        }
        logln("data " + quoted(shown));
        return;
    }
    // Escape characters go to the far end like other data, as it is not yet known whether silence
    // will follow them.
    logln("data " + quoted(std::string_view(reinterpret_cast<const char *>(p), n)));
    switch (M.call.bridge) {
    case Bridge::Echo:
        send(std::string_view(reinterpret_cast<const char *>(p), n));
        break;
    case Bridge::Exec:
    case Bridge::Tcp:
        if (M.bridge_fd >= 0) write_all(M.bridge_fd, reinterpret_cast<const char *>(p), n);
        break;
    case Bridge::Login:
        if (M.bridge_fd >= 0) write_all(M.bridge_fd, reinterpret_cast<const char *>(p), n);
        break;
    case Bridge::None:
        break;
    }
}

void from_computer(const unsigned char *p, size_t n)
{
    if (M.raw_fd >= 0) write_all(M.raw_fd, reinterpret_cast<const char *>(p), n);
    if (M.dtr_low) {
        logln("ignored " + quoted(std::string_view(reinterpret_cast<const char *>(p), n)));
        return;
    }
    size_t k = 0;
    while (k < n) {
        // The mode is looked up again after a command byte, because a command can change it: if
        // another byte follows "ATD5" and its carriage return in the same read, that byte cancels
        // the dial. Once online, online_bytes takes the remainder in one go.
        switch (M.mode) {
        case Mode::Online:
            online_bytes(p + k, n - k);
            return;
        case Mode::Dialing:
            // Any key stops the dial, as with a real modem.
            logln("dial cancelled by " + quoted(std::string_view(reinterpret_cast<const char *>(p + k), 1)));
            M.mode = Mode::Command;
            result("NO CARRIER", 3);
            k++;
            break;
        default:
            command_byte(p[k++]);
            break;
        }
    }
}

// Run from the loop, as a program on a pty drops DTR by setting speed B0, which shows in the
// settings read through the master. dtr_low holds the last state, so a change is acted on once,
// and while it is set from_computer discards input.
void check_dtr()
{
    struct termios t;
    if (tcgetattr(M.master, &t) < 0) return;
    bool low = cfgetospeed(&t) == B0;
    if (low && !M.dtr_low) {
        logln("dtr drop");
        if (M.mode != Mode::Command) hang_up("DTR drop", false);
        M.cmdline.clear();
    } else if (!low && M.dtr_low) {
        logln("dtr up");
    }
    M.dtr_low = low;
}

// The master is non-blocking. When it takes no more, the remainder stays in M.out and the loop
// asks poll for POLLOUT.
void flush_out()
{
    while (!M.out.empty()) {
        ssize_t w = write(M.master, M.out.data(), M.out.size());
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        M.out.erase(0, static_cast<size_t>(w));
    }
}

void usage(FILE *f)
{
    std::fputs("usage: modemsim [options]\n"
               "  --book FILE       phone book (number, outcome, options per line)\n"
               "  --login USER:PASS login prompt for connected calls without a bridge\n"
               "  --link PATH       make PATH a symbolic link to the serial line\n"
               "  --log FILE        log of commands and events\n"
               "  --raw-log FILE    every byte received from the computer\n"
               "  --guard-ms N      escape guard time (default 1000)\n"
               "  --fd N            serve an open pty master instead of a new one\n", f);
}

int open_log(const char *path)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) std::fprintf(stderr, "modemsim: %s: %s\n", path, std::strerror(errno));
    return fd;
}

} // namespace

int main(int argc, char **argv)
{
    const char *link_path = nullptr, *book_path = nullptr;
    int given_fd = -1;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Takes the next argument and moves i past it; a missing one ends the program with status
        // 2.
        auto val = [&]() -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "modemsim: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--book") book_path = val();
        else if (a == "--link") link_path = val();
        else if (a == "--log") { if ((M.log_fd = open_log(val())) < 0) return 2; }
        else if (a == "--raw-log") { if ((M.raw_fd = open_log(val())) < 0) return 2; }
        else if (a == "--guard-ms") {
            M.guard_default_ms = std::atoi(val());
            if (M.guard_default_ms < 20 || M.guard_default_ms > 5100) {
                std::fputs("modemsim: --guard-ms wants 20 to 5100\n", stderr);
                return 2;
            }
        } else if (a == "--fd") given_fd = std::atoi(val());
        else if (a == "--login") {
            std::string v = val();
            size_t colon = v.find(':');
            if (colon == std::string::npos || colon == 0) {
                std::fputs("modemsim: --login wants USER:PASS\n", stderr);
                return 2;
            }
            global_user = v.substr(0, colon);
            global_pass = v.substr(colon + 1);
        } else if (a == "--help" || a == "-h") { usage(stdout); return 0; }
        else {
            std::fprintf(stderr, "modemsim: unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }

    if (book_path) {
        std::string err;
        if (!load_book(book_path, book, err)) {
            std::fprintf(stderr, "modemsim: %s\n", err.c_str());
            return 2;
        }
    } else {
        // Without a phone book every number answers.
        book.fallback.outcome = Outcome::Connect;
        book.fallback.speed = 9600;
        // With --login the bridge stays None, which dial turns into a login; otherwise typed data
        // is echoed back.
        book.fallback.bridge = global_user.empty() ? Bridge::Echo : Bridge::None;
    }

    if (given_fd >= 0) {
        M.master = given_fd;
        const char *name = ptsname(given_fd);
        if (!name || grantpt(given_fd) < 0 || unlockpt(given_fd) < 0) {
            std::fputs("modemsim: --fd is not a pty master\n", stderr);
            return 2;
        }
        M.slave_path = name;
        M.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    } else {
        char name[256];
        if (openpty(&M.master, &M.slave, name, nullptr, nullptr) < 0) {
            std::fprintf(stderr, "modemsim: openpty: %s\n", std::strerror(errno));
            return 1;
        }
        M.slave_path = name;
    }
    fcntl(M.master, F_SETFD, FD_CLOEXEC);
    if (M.slave >= 0) {
        fcntl(M.slave, F_SETFD, FD_CLOEXEC);
        // Raw, so that what the modem says is not echoed back to it before a
        // program has opened the line and set its own modes.
        struct termios t;
        if (tcgetattr(M.slave, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(M.slave, TCSANOW, &t);
        }
    }
    fcntl(M.master, F_SETFL, fcntl(M.master, F_GETFL) | O_NONBLOCK);

    bool made_link = false;
    if (link_path) {
        // Only ever replace an old link, never a file someone keeps there.
        struct stat st;
        if (lstat(link_path, &st) == 0 && !S_ISLNK(st.st_mode)) {
            std::fprintf(stderr, "modemsim: %s exists and is not a symbolic link\n", link_path);
            return 1;
        }
        std::string tmp = std::string(link_path) + ".tmp" + std::to_string(getpid());
        unlink(tmp.c_str());
        // The new link is made under a temporary name and renamed over the old one, so the path
        // does not vanish in between.
        if (symlink(M.slave_path.c_str(), tmp.c_str()) < 0 || rename(tmp.c_str(), link_path) < 0) {
            std::fprintf(stderr, "modemsim: cannot link %s: %s\n", link_path, std::strerror(errno));
            unlink(tmp.c_str());
            return 1;
        }
        made_link = true;
    }

    // Must exist before the handlers are installed, as on_signal writes to it. Non-blocking mode
    // keeps a full pipe from stalling the handler.
    if (pipe2(sig_pipe, O_CLOEXEC | O_NONBLOCK) < 0) return 1;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // Writing to a far end that has closed then fails with EPIPE instead of ending the program.
    signal(SIGPIPE, SIG_IGN);

    // Follows option parsing, since S12 takes its start value from --guard-ms.
    reset_registers();
    logln("start " + M.slave_path);
    std::printf("%s\n", M.slave_path.c_str());
    std::fflush(stdout);

    auto next_dtr = Clock::now();
    for (;;) {
        auto now = Clock::now();
        if (now >= next_dtr) {
            check_dtr();
            next_dtr = now + ms(100);
        }
        if (M.mode == Mode::Dialing && !M.dial_silent && now >= M.dial_due) answer_call();
        if (M.greet_pending && now >= M.greet_due) {
            M.greet_pending = false;
            // The call may have ended or been escaped from while the prompt was pending, so the
            // state is tested again.
            if (M.mode == Mode::Online && M.call.bridge == Bridge::Login && M.bridge_fd < 0) {
                send("\r\n");
                login_prompt();
            }
        }
        // A full guard time has passed since the third escape character. The call and its bridge
        // stay open, and ATO returns to them.
        if (M.mode == Mode::Online && M.plus == 3 && now >= M.plus_due) {
            M.plus = 0;
            M.mode = Mode::OnlineCommand;
            logln("escape");
            result_ok();
        }
        flush_out();

        // Sleeps until the nearest deadline, at most about 100 ms because of the DTR check.
        // Rounding down to whole milliseconds can wake the loop early; it then polls with 0 until
        // the time is reached.
        auto wake = next_dtr;
        if (M.mode == Mode::Dialing && !M.dial_silent && M.dial_due < wake) wake = M.dial_due;
        if (M.mode == Mode::Online && M.plus == 3 && M.plus_due < wake) wake = M.plus_due;
        if (M.greet_pending && M.greet_due < wake) wake = M.greet_due;
        long tmo = std::chrono::duration_cast<ms>(wake - Clock::now()).count();
        if (tmo < 0) tmo = 0;

        struct pollfd pf[3];
        int n = 0;
        pf[n++] = {sig_pipe[0], POLLIN, 0};
        pf[n++] = {M.master, static_cast<short>(POLLIN | (M.out.empty() ? 0 : POLLOUT)), 0};
        int bi = -1;
        // Hold the far end back while the computer is not taking our output.
        if (M.mode == Mode::Online && M.bridge_fd >= 0 && M.out.size() < 65536) {
            bi = n;
            pf[n++] = {M.bridge_fd, POLLIN, 0};
        }
        int r = poll(pf, static_cast<nfds_t>(n), static_cast<int>(tmo));
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        // A byte in the pipe means a signal arrived; leaving the loop leads to the cleanup below.
        if (pf[0].revents) break;
        if (pf[1].revents & POLLIN) {
            unsigned char buf[4096];
            ssize_t got = read(M.master, buf, sizeof buf);
            if (got > 0) {
                // DTR may have come back just before these bytes were sent.
                if (M.dtr_low) check_dtr();
                from_computer(buf, static_cast<size_t>(got));
            }
            else if (got < 0 && errno != EAGAIN && errno != EINTR) usleep(50000);
        } else if (pf[1].revents & (POLLHUP | POLLERR)) {
            usleep(50000);   // nobody has the line open
        }
        if (bi >= 0 && pf[bi].revents) {
            char buf[4096];
            // A closed socket reads as 0, while a Linux pty master gives EIO once the command's
            // side is closed. Errors other than EAGAIN and EINTR therefore end the call too.
            ssize_t got = read(M.bridge_fd, buf, sizeof buf);
            if (got > 0) send(std::string_view(buf, static_cast<size_t>(got)));
            else if (got == 0 || (errno != EAGAIN && errno != EINTR)) hang_up("far end closed", true);
        }
    }

    // Closes the bridge and reaps the child, so that a running command does not outlive the
    // simulator unnoticed.
    hang_up("exit", false);
    flush_out();
    logln("exit");
    if (made_link) {
        char target[4096];
        ssize_t n = readlink(link_path, target, sizeof target - 1);
        // The link is removed if it still points to this line; another instance may have replaced
        // it since.
        if (n >= 0 && M.slave_path == std::string(target, static_cast<size_t>(n))) unlink(link_path);
    }
    return 0;
}
