// The key decoder on a real pseudo-terminal. Each scenario runs the decoder in
// a child process whose standard input is the pty slave (fresh decoder state,
// the chosen TERM); the child reports every key code, with io_pending after
// it, on a pipe. The test types on the master like a user would.
#include "serial/inputwait.h"
#include "keys/sysdep2.h"
#include "keys/wkeys.h"
#include "support/pty.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <termcap.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct Opts {
    const char *term = "xterm";   // null: TERM unset
    int escape = 1;
    bool console = false;
    int erase = -1;                // erase character of the tty, -1: the pty default
    bool nonblocking = false;      // the keyboard descriptor left O_NONBLOCK by the shell
};

int console_yes() { return 1; }

// One decoder in a child process.
class Decoder {
public:
    explicit Decoder(const Opts &o) : pty_(tst::open_pty(24, 80))
    {
        if (o.erase >= 0) {
            struct termios t;
            tcgetattr(pty_.slave, &t);
            t.c_cc[VERASE] = static_cast<cc_t>(o.erase);
            tcsetattr(pty_.slave, TCSANOW, &t);
        }
        int p[2], e[2];
        if (pipe(p) < 0 || pipe(e) < 0)
            abort();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(pty_.slave, 0);
            dup2(e[1], 2);
            close(pty_.master);   // so that the parent alone can hang up
            close(pty_.slave);
            close(p[0]);
            close(e[0]);
            if (o.term)
                setenv("TERM", o.term, 1);
            else
                unsetenv("TERM");
            escape = o.escape;
            if (o.console)
                keys_console_probe = console_yes;
            setcbreak(2);  // terminal mode: every byte reaches the decoder
            if (o.nonblocking)
                fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
            if (write(p[1], "R\n", 2) != 2)
                _exit(1);
            for (;;) {
                int k = getch();
                char line[32];
                int n = snprintf(line, sizeof line, "%d %d\n", k, io_pending);
                if (write(p[1], line, static_cast<size_t>(n)) != n || k < 0)
                    _exit(0);
            }
        }
        close(p[1]);
        close(e[1]);
        out_ = p[0];
        err_ = e[0];
        // Typing before the child has left the line-editing modes would let
        // the line discipline eat the keys.
        std::string ready;
        tst::read_until(out_, ready, 3000ms, [](const std::string &t) { return t.find('\n') != std::string::npos; });
        if (ready != "R\n")
            text_ = ready;   // died early (no terminal description): keep what it said
    }
    ~Decoder()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
    }

    void type(const std::string &s) { pty_.send(s); }
    void hang_up() { close(pty_.master); pty_.master = -1; }

    // The next key code (and io_pending after it), or -100 when none came in time.
    int key(int *pending = nullptr, std::chrono::milliseconds deadline = 3000ms)
    {
        while (text_.find('\n') == std::string::npos) {
            struct pollfd pfd = {out_, POLLIN, 0};
            if (poll(&pfd, 1, static_cast<int>(deadline.count())) <= 0)
                return -100;
            char b[256];
            ssize_t n = read(out_, b, sizeof b);
            if (n <= 0)
                return -100;
            text_.append(b, static_cast<size_t>(n));
        }
        size_t nl = text_.find('\n');
        int k = -100, pend = -1;
        sscanf(text_.substr(0, nl).c_str(), "%d %d", &k, &pend);
        text_.erase(0, nl + 1);
        if (pending)
            *pending = pend;
        return k;
    }

    std::vector<int> keys(size_t n)
    {
        std::vector<int> v;
        while (v.size() < n) {
            int k = key();
            if (k == -100)
                break;
            v.push_back(k);
        }
        return v;
    }

    // Exit status and standard error once the child ends on its own.
    int finish(std::string *err)
    {
        int st = 0;
        for (int i = 0; i < 300 && waitpid(pid_, &st, WNOHANG) == 0; i++)
            usleep(10000);
        if (waitpid(pid_, &st, WNOHANG) == 0 && !WIFEXITED(st)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &st, 0);
        }
        pid_ = -1;
        if (err)
            *err = tst::drain(err_, 50ms, 1000ms);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

private:
    tst::Pty pty_;
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string text_;
};

// The key strings of a terminal type, straight from the termcap library.
struct KeyDef {
    int code;
    std::string seq;
};

std::vector<KeyDef> term_keys(const char *term)
{
    static const char *const names[] = {"k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8",
                                        "k9", "k0", "kh", "kP", "ku", "kl", "kr", "kd",
                                        "kH", "kN", "kI", "kD", "F1", "F2"};
    static char entry[4096];
    std::vector<KeyDef> v;
    if (tgetent(entry, term) != 1)
        return v;
    for (int i = 0; i < 22; i++) {
        char area[1024];
        char *ap = area;
        const char *s = tgetstr(const_cast<char *>(names[i]), &ap);
        if (!s && 257 + i == K_END)
            s = tgetstr(const_cast<char *>("@7"), &ap);   // End under its newer name
        if (!s && 257 + i == K_F10)
            s = tgetstr(const_cast<char *>("k;"), &ap);   // F10 under its newer name
        if (!s || strlen(s) < 2)
            continue;
        bool dup = false;
        for (auto &k : v)
            dup = dup || k.seq == s;
        if (!dup)
            v.push_back({257 + i, s});
    }
    return v;
}

std::string keyseq(const char *term, int code)
{
    for (auto &k : term_keys(term))
        if (k.code == code)
            return k.seq;
    return "";
}

class EachTerm : public ::testing::TestWithParam<const char *> {};

// Every function, cursor and editing key the terminal describes is decoded,
// typed one at a time and also pasted as one burst mixed with plain text (the
// burst crosses read boundaries, so some sequences arrive split).
TEST_P(EachTerm, DecodesEveryDescribedKey)
{
    const char *term = GetParam();
    auto defs = term_keys(term);
    ASSERT_GE(defs.size(), 4u) << term;

    Decoder d({term});
    for (auto &k : defs) {
        d.type(k.seq);
        EXPECT_EQ(d.key(), k.code) << term << " " << k.seq.substr(1);
    }

    std::string burst;
    std::vector<int> want;
    while (burst.size() <= 64) {
        for (auto &k : defs) {
            burst += k.seq + "ab";
            want.insert(want.end(), {k.code, 'a', 'b'});
        }
    }
    burst += "z";
    want.push_back('z');
    d.type(burst);
    EXPECT_EQ(d.keys(want.size()), want) << term;
}

INSTANTIATE_TEST_SUITE_P(Terms, EachTerm,
                         ::testing::Values("xterm", "vt100", "vt102", "ansi", "linux", "screen", "tmux"));

TEST(Getch, PlainBytesComeBackAsThemselvesInOrder)
{
    Decoder d({"xterm"});
    std::string all;
    std::vector<int> want;
    for (int c = 0; c < 256; c++) {
        if (c == 27 || c == 127)
            continue;   // ESC and the erase character have their own rules
        all += static_cast<char>(c);
        want.push_back(c);
    }
    d.type(all);
    EXPECT_EQ(d.keys(want.size()), want);
}

TEST(Getch, EraseCharacterIsBackspace)
{
    {
        Decoder d({"xterm"});
        d.type("\x7f" "a\x08");
        EXPECT_EQ(d.keys(3), (std::vector<int>{8, 'a', 8}));
    }
    {
        Decoder d({.term = "xterm", .erase = 0x17});   // the user's erase is ^W
        d.type("\x17\x7f");
        EXPECT_EQ(d.keys(2), (std::vector<int>{8, 127}));
    }
}

// A sequence that arrives in pieces is still one key as long as the next
// piece comes within the short wait; a lone ESC is given up after the wait.
TEST(Getch, WaitsOnlyBetweenBytesOfASequence)
{
    Decoder d({"linux"});
    d.type("\x1b[");
    usleep(150000);
    d.type("A");
    EXPECT_EQ(d.key(), K_UP);

    d.type("\x1b");
    EXPECT_EQ(d.key(), 27);      // nothing more came: ESC on its own
    usleep(100000);
    d.type("[");
    EXPECT_EQ(d.key(), '[');
}

TEST(Getch, UnmatchedSequenceIsHandedBackByteByByte)
{
    Decoder d({"linux"});
    int pend = -1;
    d.type("\x1b[Zq");
    EXPECT_EQ(d.key(&pend), 27);
    EXPECT_EQ(pend, 1);
    EXPECT_EQ(d.keys(3), (std::vector<int>{'[', 'Z', 'q'}));

    // Cut short by a byte that starts a real key: the key is still seen.
    d.type("\x1b[\x1b[D\x1b[[Ex");
    EXPECT_EQ(d.keys(5), (std::vector<int>{27, '[', K_LT, K_F5, 'x'}));
}

TEST(Getch, MetaKeysWhenTheCommandKeyIsEsc)
{
    {
        Decoder d({.term = "xterm", .escape = 27});
        d.type("\x1bx");
        EXPECT_EQ(d.key(), K_META + 'x');
        d.type(keyseq("xterm", K_UP));   // a real key is not taken for Meta-O
        EXPECT_EQ(d.key(), K_UP);
        d.type("\x1b");
        EXPECT_EQ(d.key(), 27);
    }
    {
        Decoder d({.term = "xterm", .escape = 1});
        d.type("\x1bx");
        EXPECT_EQ(d.keys(2), (std::vector<int>{27, 'x'}));
    }
}

// io_pending tells whether bytes already read are waiting to be decoded.
TEST(Getch, IoPendingWhileBytesAreHeld)
{
    Decoder d({"xterm"});
    int pend = -1;
    d.type("abc");
    EXPECT_EQ(d.key(&pend), 'a');
    EXPECT_EQ(pend, 1);
    EXPECT_EQ(d.key(&pend), 'b');
    EXPECT_EQ(pend, 1);
    EXPECT_EQ(d.key(&pend), 'c');
    EXPECT_EQ(pend, 0);
    d.type(keyseq("xterm", K_F5));
    EXPECT_EQ(d.key(&pend), K_F5);
    EXPECT_EQ(pend, 0);
}

// Today's descriptions name End only "@7" and F10 only "k;" (F11 and F12 are
// "F1" and "F2"): the keys these terminals really send are decoded.
TEST(Getch, EndAndF10ToF12OnTodaysTerminals)
{
    struct Case {
        const char *term, *end;
    } cases[] = {{"xterm", "\x1bOF"}, {"linux", "\x1b[4~"}, {"screen", "\x1b[4~"}, {"tmux", "\x1b[4~"}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.term);
        Decoder d({c.term});
        d.type(std::string(c.end) + "\x1b[21~" "\x1b[23~" "\x1b[24~");
        EXPECT_EQ(d.keys(4), (std::vector<int>{K_END, K_F10, K_F11, K_F12}));
    }
    // Where "k0" is given it stays F10.
    Decoder d({"vt100"});
    d.type("\x1bOy");
    EXPECT_EQ(d.key(), K_F10);
}

// On the Linux console every key press is one read: a byte read alone is a
// key by itself, and ESC read together with one more byte is Meta.
TEST(Getch, ConsoleRules)
{
    {
        Decoder d({.term = "linux", .escape = 27, .console = true});
        d.type("\x1b");
        EXPECT_EQ(d.key(), 27);
        d.type("\x1bx");
        EXPECT_EQ(d.key(), K_META + 'x');
        d.type("\x1b[A");
        EXPECT_EQ(d.key(), K_UP);
    }
    {
        // Off the console, ESC followed soon by the rest of a key is the key;
        // on it, ESC read alone is ESC whatever follows.
        Decoder off({.term = "linux"});
        Decoder on({.term = "linux", .console = true});
        for (Decoder *d : {&off, &on}) {
            d->type("\x1b");
            usleep(100000);
            d->type("[A");
        }
        EXPECT_EQ(off.key(), K_UP);
        EXPECT_EQ(on.keys(3), (std::vector<int>{27, '[', 'A'}));
    }
    {
        Decoder d({.term = "linux", .escape = 1, .console = true});
        d.type("\x1bx");
        EXPECT_EQ(d.keys(2), (std::vector<int>{27, 'x'}));
    }
}

// When the user's terminal goes away, collected bytes are still delivered and
// then getch reports the end instead of waiting or spinning.
TEST(Getch, EndOfInput)
{
    Decoder d({"linux"});
    d.type("a\x1b[");
    EXPECT_EQ(d.key(), 'a');
    usleep(50000);
    d.hang_up();
    EXPECT_EQ(d.keys(3), (std::vector<int>{27, '[', -1}));
    EXPECT_EQ(d.finish(nullptr), 0);
}

// A keyboard descriptor that is non-blocking has simply nothing to read yet:
// getch waits for the key instead of taking that for the end of input.
TEST(Getch, NonBlockingKeyboardIsNoEndOfInput)
{
    Decoder d({.nonblocking = true});
    EXPECT_EQ(d.key(nullptr, 300ms), -100);   // nothing typed: no key, no end
    d.type("a");
    EXPECT_EQ(d.key(), 'a');
}

TEST(Getch, NoTerminalDescription)
{
    for (const char *term : {"no-such-terminal", static_cast<const char *>(nullptr)}) {
        Decoder d({.term = term});
        std::string err;
        EXPECT_EQ(d.finish(&err), 1);
        EXPECT_EQ(err, "No termcap entry.\n");
    }
}

} // namespace
