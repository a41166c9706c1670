// Key decoding. Terminals send function, cursor and editing keys as several
// bytes, so bytes are collected while they can still be the start of a known
// key sequence; a further byte that has not arrived yet is waited for a short
// time. Bytes that turn out to form no key are given back one at a time, in
// the order they arrived, and nothing read from the keyboard is ever dropped.
#include "keys/wkeys.h"

#include "keys/sysdep2.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <termcap.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#ifndef KDGETLED
#define KDGETLED 0x4B31
#endif

int io_pending = 0;
int escape = 1;
int (*keys_console_probe)() = testconsole;

namespace {

constexpr int NKEYS = 25;        // code 256 + index; index 0 is never returned
constexpr int MAXSEQ = 7;        // longest sequence collected
constexpr int KEYLEN = 16;       // room for one key string
constexpr long SEQ_WAIT_US = 400000;
constexpr int ESC = 27;

// termcap names of the keys, in code order.
const char *const func_key[NKEYS + 1] = {
    "",   "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9", "k0", "kh",
    "kP", "ku", "kl", "kr", "kd", "kH", "kN", "kI", "kD", "F1", "F2", "", "", nullptr,
};

// The sequence each key sends; length 0 when the terminal has none (or one
// too long ever to be collected), so it is never matched.
struct KeyString {
    char str[KEYLEN];
    unsigned char len;
};
KeyString keys_tab[NKEYS];

// Bytes of the last read of the keyboard.
unsigned char buf[32];
int idx;          // next byte of buf to hand out; 0 when buf is used up
int lastread;     // count of the read that filled buf
int keys_in_buf;  // bytes of buf not yet handed out

// Bytes collected while matching that formed no key. They are decoded again,
// before anything newer, so a key that follows a broken sequence in the same
// burst is still recognised and no byte changes its place.
unsigned char mem[MAXSEQ];   // never more than MAXSEQ - 1 are held, see getch
int leftmem;      // bytes of mem still to come
int memidx;       // next byte of mem

bool termcap_loaded;   // by the screen driver (keys_termcap_loaded)
int erasechar;
int isconsole;
int init;

void update_pending()
{
    io_pending = (keys_in_buf > 0 || leftmem > 0) ? 1 : 0;
}

// Loads the key strings. The screen driver normally has the terminal
// description loaded already; when it has not, load it here.
void initkeys()
{
    if (!termcap_loaded) {
        static char cbuf[2048];
        const char *term = getenv("TERM");
        int r = (term && *term) ? tgetent(cbuf, term) : 0;
        if (r < 0) {
            fputs("No /etc/termcap present!\n", stderr);
            exit(1);
        }
        if (r == 0) {
            fputs("No termcap entry.\n", stderr);
            exit(1);
        }
    }
    for (int i = 0; i < NKEYS; i++) {
        keys_tab[i].str[0] = 0;
        keys_tab[i].len = 0;
        if (!*func_key[i])
            continue;
        // The library copies the capability into the area given; use a private
        // one large enough for any entry rather than the driver's shared area.
        static char area[4096];
        char *ap = area;
        const char *s = tgetstr(const_cast<char *>(func_key[i]), &ap);
        // Most descriptions give End only under its newer name, and F10
        // only as "k;" ("k0" being the F0 key that few keyboards have).
        if (!s && 256 + i == K_END)
            s = tgetstr(const_cast<char *>("@7"), &ap);
        if (!s && 256 + i == K_F10)
            s = tgetstr(const_cast<char *>("k;"), &ap);
        if (!s)
            continue;
        size_t n = strlen(s);
        if (n == 0 || n >= KEYLEN)
            continue;
        memcpy(keys_tab[i].str, s, n + 1);
        keys_tab[i].len = static_cast<unsigned char>(n);
    }
    // No description names the paste marks; every terminal that has them
    // sends these.
    memcpy(keys_tab[K_PASTE_BEGIN - 256].str, "\033[200~", 7);
    memcpy(keys_tab[K_PASTE_END - 256].str, "\033[201~", 7);
    keys_tab[K_PASTE_BEGIN - 256].len = keys_tab[K_PASTE_END - 256].len = 6;
    isconsole = keys_console_probe ? keys_console_probe() : 0;
}

// Waits at most SEQ_WAIT_US for the keyboard to become readable.
bool wait_key()
{
    struct timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_nsec += SEQ_WAIT_US * 1000;
    end.tv_sec += end.tv_nsec / 1000000000;
    end.tv_nsec %= 1000000000;
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long left_us = (end.tv_sec - now.tv_sec) * 1000000LL + (end.tv_nsec - now.tv_nsec) / 1000;
        if (left_us < 0)
            left_us = 0;
        struct timeval tv;
        tv.tv_sec = static_cast<time_t>(left_us / 1000000);
        tv.tv_usec = static_cast<suseconds_t>(left_us % 1000000);
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(tty_fd, &fds);
        int r = select(tty_fd + 1, &fds, nullptr, nullptr, &tv);
        if (r > 0)
            return true;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

// Next byte for the collector: held-back bytes first, then the keyboard.
// Returns the read count as cread does; *held tells a held-back byte, to which
// the single-read console rules do not apply.
int next_byte(unsigned char *c, bool *held)
{
    if (leftmem > 0) {
        *c = mem[memidx++];
        leftmem--;
        update_pending();
        *held = true;
        return 1;
    }
    *held = false;
    char ch = 0;
    int r = cread(&ch);
    *c = static_cast<unsigned char>(ch);
    return r;
}

} // namespace

int testconsole()
{
    char leds;
    return ioctl(tty_fd, KDGETLED, &leds) == 0 ? 1 : 0;
}

int cread(char *c)
{
    if (idx > 0 && idx < lastread) {
        *c = static_cast<char>(buf[idx++]);
        keys_in_buf--;
        update_pending();
        return lastread;
    }
    idx = 0;
    keys_in_buf = 0;
    ssize_t n;
    for (;;) {
        n = read(tty_fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A keyboard left non-blocking by the shell (or a wake-up with
            // nothing to read) is no end of input: wait as a blocking read would.
            pollfd p = {tty_fd, POLLIN, 0};
            poll(&p, 1, -1);
            continue;
        }
        break;
    }
    if (n <= 0) {
        lastread = 0;
        update_pending();
        return static_cast<int>(n);
    }
    lastread = static_cast<int>(n);
    keys_in_buf = lastread - 1;
    *c = static_cast<char>(buf[0]);
    if (lastread > 1)
        idx = 1;
    update_pending();
    return lastread;
}

void keys_termcap_loaded()
{
    termcap_loaded = true;
}

int getch()
{
    if (!init) {
        initkeys();
        erasechar = setcbreak(3);
        init = 1;
    }

    unsigned char seq[MAXSEQ];
    int n = 0;
    while (n < MAXSEQ) {
        bool held = false;
        // Bytes already read are used at once; only a byte still to arrive
        // is waited for, and only inside a possible sequence.
        if (n > 0 && leftmem == 0 && keys_in_buf == 0 && !wait_key())
            break;
        unsigned char c;
        int count = next_byte(&c, &held);
        if (count <= 0)
            break;
        n++;

        if (n == 1) {
            if (c == '\n')
                return c;
            if (erasechar != 0 && c == static_cast<unsigned char>(erasechar))
                return 8;
            if (isconsole && !held) {
                if (count == 1)
                    return c;
                if (count == 2 && c == ESC && escape == ESC) {
                    unsigned char c2;
                    bool h2;
                    if (next_byte(&c2, &h2) > 0)
                        return K_META + c2;
                    return c;
                }
            }
        }

        seq[n - 1] = c;
        int candidates = 0;
        for (int i = 0; i < NKEYS; i++) {
            if (keys_tab[i].len < n || memcmp(keys_tab[i].str, seq, static_cast<size_t>(n)) != 0)
                continue;
            if (keys_tab[i].len == n)
                return 256 + i;
            candidates++;
        }
        if (!isconsole && escape == ESC && n == 2 && seq[0] == ESC && candidates == 0)
            return K_META + seq[1];
        if (candidates == 0)
            break;
    }

    if (n == 0)
        return -1;  // end of input or a read error with nothing collected
    if (n > 1) {
        // Give the rest back in front of anything newer, in arrival order.
        // Held-back bytes are used before the keyboard, so either the whole
        // sequence came from them (and the queue shrinks by the byte returned)
        // or they are used up: the queue stays below MAXSEQ.
        int keep = n - 1;
        unsigned char rest[MAXSEQ * 2];
        memcpy(rest, seq + 1, static_cast<size_t>(keep));
        memcpy(rest + keep, mem + memidx, static_cast<size_t>(leftmem));
        int total = keep + leftmem;
        memcpy(mem, rest, static_cast<size_t>(total));
        memidx = 0;
        leftmem = total;
        update_pending();
    }
    return seq[0];
}
