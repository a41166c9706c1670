// Dialogs and line input. Every dialog is a window over whatever is on the
// screen and restores it when it closes. Keys come from getch; a keyboard
// that has gone away (getch < 0) cancels the dialog rather than leaving it
// waiting for a key that will never come.
#include "window/dialogs.h"

#include "config/params.h"
#include "base/options.h"
#include "base/report.h"
#include "keys/wkeys.h"
#include "window/screen.h"
#include "window/window.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string.h>
#include <time.h>
#include <vector>

int werror_wait_ms = 2000;

namespace {

constexpr int ESC = 27;

// Waits ms milliseconds with the message up. In terminal mode the screen may
// be behind a terminal that reads slowly (a flood just before): keep giving
// it output meanwhile, so that the message reaches the user while it is up
// instead of being drawn into the image only and closed unseen.
void pause_ms(int ms)
{
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long gone = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (gone >= ms)
            return;
        int left = static_cast<int>(ms - gone);
        if (scr_backlog()) {
            pollfd p{scr_outfd, POLLOUT, 0};
            if (poll(&p, 1, left) > 0)
                wflush();
            continue;
        }
        struct timespec ts{left / 1000, static_cast<long>(left % 1000) * 1000000L};
        nanosleep(&ts, nullptr);
    }
}

WIN *vtell(const char *fmt, va_list ap)
{
    if (stdwin == nullptr)
        return nullptr;
    char buf[128];
    vsnprintf(buf, sizeof buf, fmt, ap);
    int len = static_cast<int>(strlen(buf));
    int c = COLS / 2, l = len / 2;
    WIN *w = wopen(c - l - 2, 8, c + l + 2, 10, BORDER_DOUBLE, dialog_attr, menu_fg, menu_bg, 0, 0, 1);
    if (w == nullptr)
        return nullptr;
    wcursor(w, 0);
    wlocate(w, 2, 1);
    wputs(w, buf);
    wredraw(w, 1);
    return w;
}

} // namespace

WIN *tell(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    WIN *w = vtell(fmt, ap);
    va_end(ap);
    return w;
}

void werror(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    WIN *w = vtell(fmt, ap);
    va_end(ap);
    pause_ms(werror_wait_ms);
    if (w)
        wclose(w, 1);
}

void report_through_window()
{
    report_screen.up = [] { return stdwin != nullptr; };
    report_screen.box = [](const char *text) { werror("%s", text); };
    report_screen.give_back = [] { wclose(stdwin, 1); };
}

int ask(const char *question, const char *const *choices)
{
    int n = 0;
    while (choices[n])
        n++;
    if (n == 0)
        return -1;
    int qlen = static_cast<int>(strlen(question));
    int half = 5 * n, shift = 0;
    if (qlen > 2 * half + 4) {
        half = qlen / 2 + 2;
        shift = half - 5 * n;
    }
    int c = COLS / 2;
    WIN *w = wopen(c - half, 8, c + half + 1, 9, BORDER_SINGLE, dialog_attr, menu_fg, menu_bg, 0, 0, 1);
    if (w == nullptr)
        return -1;
    int oldflush = dirflush;
    dirflush = 0;

    wcursor(w, 0);
    wlocate(w, half - (qlen / 2 - 1), 0);
    wputs(w, question);
    for (int i = 1; i < n; i++) {
        wlocate(w, 10 * i + 2 + shift, 1);
        wputs(w, choices[i]);
    }
    wredraw(w, 1);

    int cur = 0;
    for (;;) {
        wlocate(w, 10 * cur + 2 + shift, 1);
        if (!use_attr) {
            wputc(w, '>');
            if (choices[cur][0])
                wputs(w, choices[cur] + 1);
        } else {
            w->attr = static_cast<signed char>(dialog_attr | ATTR_REVERSE);
            wputs(w, choices[cur]);
            w->attr = static_cast<signed char>(dialog_attr);
        }
        wflush();

        int k = getch();
        if (k < 0 || k == ESC || k == 3 || k == ' ') {
            dirflush = oldflush;
            wclose(w, 1);
            return -1;
        }
        if (k == '\n' || k == '\r') {
            dirflush = oldflush;
            wclose(w, 1);
            return cur;
        }
        int prev = cur;
        if (k == 'h' || k == K_LT)
            cur = cur == 0 ? n - 1 : cur - 1;
        else
            cur = cur == n - 1 ? 0 : cur + 1;

        wlocate(w, 10 * prev + 2 + shift, 1);
        if (!use_attr)
            wputc(w, ' ');
        else
            wputs(w, choices[prev]);
    }
}

char *input(const char *question, char *s)
{
    int c = COLS / 2;
    WIN *w = wopen(c - 20, 11, c + 20, 12, BORDER_DOUBLE, dialog_attr, menu_fg, menu_bg, 1, 0, 1);
    if (w == nullptr)
        return nullptr;
    wputs(w, question);
    wlocate(w, 0, 1);
    wprintf(w, "> %-38.38s", s);
    wlocate(w, 2, 1);
    int r = wgets(w, s, 38, 128);
    wclose(w, 1);
    return r < 0 ? nullptr : s;
}

int wgets(WIN *w, char *s, int vis, int size, bool masked)
{
    const int x0 = w->cur_x, y0 = w->cur_y;
    if (vis > w->width - x0 - 1)
        vis = w->width - x0 - 1;
    if (vis < 1)
        vis = 1;
    if (size < 1)
        return -1;

    // The text is edited in a copy; s changes only when it is accepted. The
    // copy holds as much as the caller's buffer, so accepting a full field
    // (a 256-character macro) gives back every character it held.
    std::vector<char> copy(static_cast<size_t>(size));
    char *buf = copy.data();
    int limit = size - 1;
    int len = static_cast<int>(strnlen(s, static_cast<size_t>(limit)));
    memcpy(buf, s, static_cast<size_t>(len));
    buf[len] = 0;
    // A masked field shows a star for every character: its text never
    // reaches the screen.
    std::vector<char> stars;
    if (masked) {
        stars.assign(static_cast<size_t>(size), '*');
        stars.back() = 0;
    }

    int oldflush = dirflush;
    dirflush = 0;

    // Writes the field from text position from on, blanks after the text.
    auto field = [&](const char *text, int from, int col, int n) {
        const char *t = text + from;
        if (masked)
            t = stars.data() + stars.size() - 1 - strnlen(t, static_cast<size_t>(limit));
        wputfield(w, col, y0, t, n);
    };
    auto redraw_all = [&](int shift) { field(buf, shift, x0, vis); };
    auto redraw_from = [&](int pos, int shift) { field(buf, pos, x0 + pos - shift, vis - (pos - shift)); };

    // Start as if End had been typed, so a long text shows its end.
    int pos = len;
    int shift = 0;
    while (pos - shift > vis)
        shift += 4;
    if (shift)
        redraw_all(shift);
    wlocate(w, x0 + pos - shift, y0);
    wflush();

    bool first = true;
    int result;
    for (;;) {
        int k = getch();
        if (k < 0)
            k = ESC;
        // Typing a character as the very first key replaces the default;
        // moving or deleting first keeps it for editing.
        if (first && k >= 0 && k <= 255 && k != 8 && k != '\n' && k != '\r' && k != ESC) {
            len = pos = shift = 0;
            buf[0] = 0;
            redraw_all(0);
        }
        first = false;

        if (k == K_HOME) {
            pos = 0;
            if (shift) {
                shift = 0;
                redraw_all(shift);
            }
        } else if (k == K_END) {
            int old = shift;
            pos = len;
            while (pos - shift > vis)
                shift += 4;
            if (shift != old)
                redraw_all(shift);
        } else if (k == K_LT || (k == 8 && pos > 0)) {
            if (pos > 0) {
                pos--;
                if (pos < shift) {
                    shift = shift >= 4 ? shift - 4 : 0;
                    redraw_all(shift);
                }
            }
            if (k == 8 && pos < len) {
                memmove(buf + pos, buf + pos + 1, static_cast<size_t>(len - pos));
                len--;
                redraw_from(pos, shift);
            }
        } else if (k == K_RT) {
            if (pos < len) {
                pos++;
                if (pos - shift > vis) {
                    shift += 4;
                    redraw_all(shift);
                }
            }
        } else if (k == K_DEL) {
            if (pos < len) {
                memmove(buf + pos, buf + pos + 1, static_cast<size_t>(len - pos));
                len--;
                redraw_from(pos, shift);
            }
        } else if (k == '\n' || k == '\r') {
            memcpy(s, buf, static_cast<size_t>(len) + 1);
            result = 0;
            break;
        } else if (k == ESC) {
            field(s, 0, x0, vis);
            wlocate(w, x0, y0);
            result = -1;
            break;
        } else if (k >= 32 && k <= 127) {
            if (len < limit) {
                memmove(buf + pos + 1, buf + pos, static_cast<size_t>(len - pos) + 1);
                buf[pos] = static_cast<char>(k);
                len++;
                if (pos - shift >= vis) {
                    shift += 4;
                    redraw_all(shift);
                } else {
                    redraw_from(pos, shift);
                }
                pos++;
            }
        }
        wlocate(w, x0 + pos - shift, y0);
        wflush();
    }
    // A password must not linger in freed memory.
    if (masked)
        explicit_bzero(copy.data(), copy.size());
    dirflush = oldflush;
    wflush();
    return result;
}

int wselect(int x, int y, const char *const *items, void (*const *funcs)(), const char *title,
            int attr, int fg, int bg)
{
    int n = 0, wid = 0;
    for (; items[n]; n++) {
        int l = static_cast<int>(strlen(items[n]));
        if (l > wid)
            wid = l;
    }
    if (n == 0)
        return 0;
    if (title && static_cast<int>(strlen(title)) + 2 > wid)
        wid = static_cast<int>(strlen(title)) + 2;

    int high = attr | ATTR_REVERSE, low = attr;
    if (attr & ATTR_REVERSE)
        high = attr & ~ATTR_REVERSE;

    WIN *w = wopen(x, y, x + wid + 2, y + n - 1, BORDER_DOUBLE, attr, fg, bg, 0, 0, 1);
    if (w == nullptr)
        return -1;
    wcursor(w, 0);
    if (title)
        wtitle(w, TITLE_CENTER, title);
    for (int i = 0; i < n; i++) {
        wlocate(w, 0, i);
        wprintf(w, " %s", items[i]);
    }
    wcurbar(w, 0, high);
    wredraw(w, 1);

    int cur = 0;
    for (;;) {
        int k = getch();
        if (k < 0 || k == ESC || k == ' ') {
            wcursor(w, 1);
            wclose(w, 1);
            return 0;
        }
        if (k == '\n' || k == '\r') {
            wcursor(w, 1);
            if (funcs == nullptr || funcs[cur] == nullptr) {
                wclose(w, 1);
                return cur + 1;
            }
            funcs[cur]();
            wcursor(w, 0);
            continue;
        }
        int next = cur;
        if (k == K_UP || k == 'k')
            next = cur == 0 ? n - 1 : cur - 1;
        else if (k == K_DN || k == 'j')
            next = cur == n - 1 ? 0 : cur + 1;
        else
            continue;
        wcurbar(w, cur, low);
        cur = next;
        wcurbar(w, cur, high);
    }
}

void wcurbar(WIN *w, int y, int attr)
{
    if (w == nullptr || scr_image == nullptr || y < 0 || y >= w->height)
        return;
    int row = w->top + y;
    int draw = w->direct ? 1 : 0;
    // Only cells on the screen are read or written.
    auto on_screen = [&](int col) { return col >= 0 && col < COLS && row >= 0 && row < LINES; };
    if (use_attr) {
        for (int col = w->left; col <= w->right; col++) {
            if (!on_screen(col))
                continue;
            const CELL &c = scr_imagerow(row)[col];
            scr_putcell(c.value, draw, col, row, attr, c.color);
        }
    } else if (on_screen(w->left)) {
        const CELL &c = scr_imagerow(row)[w->left];
        scr_putcell((attr & ATTR_REVERSE) ? '>' : ' ', draw, w->left, row, attr, c.color);
    }
    bool can_hide = scr_caps.vi && scr_caps.ve;
    if ((!can_hide || w->cursor_on) && w->direct)
        scr_goto(w->left, row);
    if (w->direct)
        wflush();
}
