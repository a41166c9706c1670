// A terminal window driven the way terminal mode drives it, on a screen whose
// every output byte is rendered by libvterm: what libvterm shows is what a
// person in front of the terminal would see. Header-only so that the unit
// tests, the fuzz target and the benchmark share one set-up.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <clocale>
#include <string>
#include <vector>

#include "core/options.h"
#include "core/status.h"
#include "emul/vt.h"
#include "keys/sysdep2.h"
#include "window/window.h"
#include "../../support/utf8.h"

#ifdef HAVE_VTERM
#include <vterm.h>
#endif

namespace vtfix {

struct Term;
inline Term *current = nullptr;

struct Term {
    int cols = 0, rows = 0;
    bool unicode = false;       // cells hold code points, the terminal takes UTF-8
    int master = -1, slave = -1;
    WIN *win = nullptr;
    std::string out;            // bytes handed to the output hook
    std::vector<std::string> ops;  // whole operations asked of the screen driver
    int kb_keypad = 0, kb_cursor = 0, kb_calls = 0;
    unsigned long long screen_bytes = 0;  // bytes written to the terminal
    bool render = true;         // feed the terminal bytes to libvterm
    int histlines = 0;          // history rows of the terminal window
#ifdef HAVE_VTERM
    VTerm *vt = nullptr;
    VTermScreen *vs = nullptr;
#endif

    static void on_output(const char *s, int len)
    {
        current->out.append(s, len ? (size_t)len : std::strlen(s));
    }
    static void on_op(const char *op)
    {
        current->ops.push_back(op);
    }
    static void on_kbmode(int keypad, int cursor)
    {
        current->kb_keypad = keypad;
        current->kb_cursor = cursor;
        current->kb_calls++;
    }
    static void on_screen(const char *buf, std::size_t len)
    {
        current->screen_bytes += len;
#ifdef HAVE_VTERM
        if (current->render && current->vt) vterm_input_write(current->vt, buf, len);
#endif
    }

    // The emulator state as the program starts, before any case touched it.
    static const VtState &pristine()
    {
        static const VtState s = vt_state;
        return s;
    }

    // Screen of cols x rows; the terminal window covers it (or the given inner
    // area when l >= 0), with automatic carriage return off as terminal mode has it.
    // utf8: the host talks UTF-8 to a UTF-8 terminal (--charset utf-8).
    bool open(int c, int r, int emulation, int fg, int bg, int wrap,
              int l = -1, int t = -1, int rt = -1, int b = -1, bool utf8 = false)
    {
        pristine();
        unicode = utf8;
        start_opts.host_charset = utf8 ? OPT_CHARSET_UTF8 : OPT_CHARSET_AS_CONFIGURED;
        start_opts.term_utf8 = utf8 ? 1 : 0;
        if (utf8) setlocale(LC_CTYPE, "C.UTF-8");
        cols = c;
        rows = r;
        current = this;
        struct winsize ws = {};
        ws.ws_row = (unsigned short)r;
        ws.ws_col = (unsigned short)c;
        if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return false;
        fcntl(master, F_SETFL, O_NONBLOCK);
        tty_set_fd(slave);
        scr_outfd = slave;
        setenv("TERM", "xterm", 1);
        use_color = 1;
        use_attr = 1;
        literal_mode = 0;
        use_status = 0;
#ifdef HAVE_VTERM
        vt = vterm_new(r, c);
        vterm_set_utf8(vt, utf8 ? 1 : 0);
        vs = vterm_obtain_screen(vt);
        vterm_screen_reset(vs, 1);
#endif
        scr_sink = on_screen;
        if (win_init(WHITE, BLACK, 0) != 0) return false;
        drain();
        if (l < 0)
            win = wopen(0, 0, COLS - 1, LINES - 1, BORDER_NONE, 0, fg, bg, 1, histlines, 0);
        else
            win = wopen(l, t, rt, b, BORDER_NONE, 0, fg, bg, 1, histlines, 0);
        if (!win) return false;
        win->autocr = 0;
        us = win;
        vt_state = pristine();
        vt_install(on_output, on_kbmode, win);
        vt_init(emulation, fg, bg, wrap);
        wflush();
        out.clear();
        kb_calls = 0;
        ops.clear();
        scr_trace = on_op;
        return true;
    }

    void drain()
    {
        char buf[4096];
        while (master >= 0 && read(master, buf, sizeof buf) > 0) {}
    }

    void push(const std::string &s)
    {
        for (unsigned char ch : s) vt_out(ch);
        wflush();
    }

    void close()
    {
        if (win) wclose(win, 0);
        win = nullptr;
        us = nullptr;
        if (stdwin) wclose(stdwin, 0);
        scr_sink = nullptr;
        scr_trace = nullptr;
        scr_outfd = 1;
        drain();
#ifdef HAVE_VTERM
        if (vt) vterm_free(vt);
        vt = nullptr;
#endif
        start_opts = StartOptions{};
        scr_unicode = scr_utf8term = 0;
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
        tty_set_fd(0);
        master = slave = -1;
        if (current == this) current = nullptr;
    }

    ~Term() { close(); }

    // Row y of the screen image, trailing blanks removed.
    static std::string trim(std::string s)
    {
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }

    // What libvterm shows for the characters 0x5F-0x7E of the DEC
    // line-drawing set (its own choice for "less or equal" and "greater or
    // equal"); the terminal here (xterm's description) names them by those
    // same characters in its "acsc".
    static char32_t line_drawing(char32_t c)
    {
        static constexpr char16_t shown[32] = {
            0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0,
            0x00B1, 0x2424, 0x240B, 0x2518, 0x2510, 0x250C, 0x2514, 0x253C,
            0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524, 0x2534,
            0x252C, 0x2502, 0x2A7D, 0x2A7E, 0x03C0, 0x2260, 0x00A3, 0x00B7,
        };
        return c >= 0x5F && c <= 0x7E ? shown[c - 0x5F] : c;
    }

    // Row y of the screen image as the terminal should show it: characters
    // outside the alternate set go through the look-alike table, those in
    // it are shown as the line-drawing characters they stand for (in UTF-8).
    std::string image_row(int y) const
    {
        std::string s;
        for (int x = 0; x < cols; x++) {
            CELL c = scr_imagerow(y)[x];
            if (c.value == WIDE_TAIL) continue;
            // The terminal's row shows a character without its marks.
            char32_t cp[1 + SCR_MARKS];
            scr_chars(c.value, cp);
            c.value = cp[0];
            if (c.attr & ATTR_ALTCHAR) {
                char32_t v = line_drawing(c.value);
                s += v < 0x80 ? std::string(1, (char)v) : tst::utf8_of(v);
            } else if (c.value >= 0x80 && unicode)
                s += tst::utf8_of(c.value);
            else
                s += (char)pc_to_ascii[c.value & 0xFF];
        }
        return s;
    }

#ifdef HAVE_VTERM
    VTermScreenCell cell(int x, int y) const
    {
        VTermScreenCell c;
        VTermPos p{y, x};
        vterm_screen_get_cell(vs, p, &c);
        return c;
    }

    // Row y as the terminal shows it.
    std::string shown_row(int y) const
    {
        std::string s;
        for (int x = 0; x < cols; x++) {
            VTermScreenCell c = cell(x, y);
            uint32_t ch = c.chars[0];
            if (ch >= 128) {
                s += tst::utf8_of(ch);
                x += c.width - 1;
                continue;
            }
            s += ch == 0 ? ' ' : (char)ch;
        }
        return s;
    }

    // Colour number of a libvterm colour; velotra never leaves the default
    // colours in force, but a fresh terminal shows them as white on black.
    static int colour_of(const VTermColor &c, int dflt)
    {
        if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
        return dflt;
    }

    int shown_attr(int x, int y) const
    {
        VTermScreenCell c = cell(x, y);
        int a = 0;
        if (c.attrs.bold) a |= ATTR_BOLD;
        if (c.attrs.underline) a |= ATTR_UNDERLINE;
        if (c.attrs.blink) a |= ATTR_BLINK;
        if (c.attrs.reverse) a |= ATTR_REVERSE;
        if (c.attrs.italic) a |= ATTR_ITALIC;
        if (c.attrs.strike) a |= ATTR_STRIKE;
        return a;
    }

    // The colour shown at (x, y) exactly, as a colour of the screen
    // driver's pairs.
    unsigned shown_exact(int x, int y, bool fg) const
    {
        VTermScreenCell c = cell(x, y);
        VTermColor &k = fg ? c.fg : c.bg;
        if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&k) : VTERM_COLOR_IS_DEFAULT_BG(&k)) return SC_DEFAULT;
        if (VTERM_COLOR_IS_INDEXED(&k)) return scr_palette(k.indexed.idx);
        return scr_rgb(k.rgb.red, k.rgb.green, k.rgb.blue);
    }

    int shown_color(int x, int y) const
    {
        VTermScreenCell c = cell(x, y);
        return colour_of(c.fg, 7) * 16 + colour_of(c.bg, 0);
    }

    // Whether the terminal shows the screen image; the first differing row
    // goes to *row. The bottom-right corner does not count: the screen driver
    // never writes it on an automatic-margin terminal (that would scroll).
    bool shows_image(int *row) const
    {
        for (int y = 0; y < rows; y++) {
            std::string a = shown_row(y), b = image_row(y);
            if (y == rows - 1) a.back() = b.back() = ' ';
            if (a != b) {
                *row = y;
                return false;
            }
        }
        return true;
    }

    // History row k of the terminal window (1: the row that left it last),
    // trailing blanks removed.
    std::string history_row(int k) const
    {
        std::string s;
        if (!win->hist_buf || k < 1 || k > win->hist_lines) return s;
        int i = ((win->hist_next - k) % win->hist_lines + win->hist_lines) % win->hist_lines;
        const CELL *r = win->hist_buf + (size_t)i * (size_t)win->width;
        for (int x = 0; x < win->width; x++) s += r[x].value < 0x80 ? (char)r[x].value : '?';
        return trim(s);
    }

    // Where the terminal's cursor stands.
    void shown_cursor(int &x, int &y) const
    {
        VTermPos p;
        vterm_state_get_cursorpos(vterm_obtain_state(vt), &p);
        x = p.col;
        y = p.row;
    }
#endif
};

}  // namespace vtfix
