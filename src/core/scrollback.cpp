// The scrollback viewer. Lines are counted from the first the history still
// holds (line 0) to the window's last row; the view keeps its place on the
// text while new lines arrive, or follows them when it stands at the end.
#include "core/scrollback.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/util.h"
#include "core/commands.h"
#include "core/status.h"
#include "core/term.h"
#include "keys/wkeys.h"
#include "serial/inputwait.h"
#include "window/overlay.h"
#include "window/window.h"

namespace {

int hist_rows(const WIN *w)
{
    if (!w->hist_buf)
        return 0;
    return w->hist_added < w->hist_lines ? static_cast<int>(w->hist_added) : w->hist_lines;
}

// Row i of the history and window together; null where the window lies
// off the screen image.
const CELL *row_at(const WIN *w, int i)
{
    int h = hist_rows(w);
    if (i < h) {
        int idx = (w->hist_next - h + i) % w->hist_lines;
        if (idx < 0)
            idx += w->hist_lines;
        return w->hist_buf + static_cast<size_t>(idx) * static_cast<size_t>(w->width);
    }
    int y = w->top + (i - h);
    const CELL *r = scr_imagerow(y);
    if (!r || w->left < 0 || w->right >= COLS)
        return nullptr;
    return r + w->left;
}

// The row's text, code points as UTF-8, for searching.
std::string row_text(const WIN *w, int i)
{
    std::string s;
    const CELL *r = row_at(w, i);
    if (!r)
        return s;
    for (int x = 0; x < w->width; x++) {
        char32_t c = r[x].value;
        if (c == WIDE_TAIL)
            continue;
        char o[4];
        s.append(o, static_cast<size_t>(utf8_encode(c, o)));
    }
    return s;
}

struct View {
    WIN *w;
    long top_abs;          // the top row, counted from the first row ever kept
    bool follow = true;    // standing at the end: new lines move the view
    char marker[32];

    int total() const { return hist_rows(w) + w->height; }
    long first_abs() const { return w->hist_added - hist_rows(w); }
    int top() const { return static_cast<int>(top_abs - first_abs()); }
    int last_top() const { return total() - w->height; }

    void set_top(long t)
    {
        if (t > last_top())
            t = last_top();
        if (t < 0)
            t = 0;
        top_abs = first_abs() + t;
        follow = t == last_top();
    }

    void draw()
    {
        if (follow)
            top_abs = first_abs() + last_top();
        else if (top() < 0)
            top_abs = first_abs();
        for (int y = 0; y < w->height; y++) {
            const CELL *r = row_at(w, top() + y);
            if (r)
                ovl_cells(w->left, w->top + y, r, w->width);
            else
                ovl_text(w->left, w->top + y, "", w->width, 0, w->color);
        }
        std::snprintf(marker, sizeof marker, "back %d/%d", last_top() - top(), last_top());
        session_marker(marker);
        wflush();
    }

    void prompt(const char *text)
    {
        ovl_text(w->left, w->bottom, text, w->width, ATTR_REVERSE, w->color);
        wflush();
    }

    // Searches from row `from` backwards; true and the view moved when found.
    bool search(const std::string &what, int from)
    {
        for (int i = from; i >= 0; i--)
            if (row_text(w, i).find(what) != std::string::npos) {
                set_top(i);
                return true;
            }
        return false;
    }
};

constexpr int RESIZED = -2;

// Waits for a key while the line goes on being read; the view is redrawn
// when new lines arrived. KBD_EOF, 'x' or CMD_AUTOSTART end the viewer.
int next_key(View &v, long &seen, int &end)
{
    for (;;) {
        int r = term_pump(1000);
        if (r == 'x' || r == CMD_AUTOSTART) {
            end = r;
            return -1;
        }
        // The terminal changed size: the window viewed is gone, and the
        // screen was made again from what the host drew.
        if (us != v.w) {
            end = RESIZED;
            return -1;
        }
        if (v.w->hist_added != seen) {
            seen = v.w->hist_added;
            v.draw();
        }
        if (r == 1) {
            int k = keyboard(KBD_READ, 0);
            if (k == KBD_EOF)
                end = 'x';
            return k;
        }
    }
}

} // namespace

int scrollback_view()
{
    WIN *w = us;
    if (!w)
        return 0;
    View v{w, 0, true, {}};
    ovl_begin(w);
    v.set_top(v.last_top());
    v.draw();

    long seen = w->hist_added;
    int end = 0;
    std::string what;
    int last_found = -1;
    for (;;) {
        int k = next_key(v, seen, end);
        if (end)
            break;
        const int page = w->height > 1 ? w->height - 1 : 1;
        if (k == 27 || k == 'q' || k == 'Q')
            break;
        switch (k) {
        case K_UP:
        case 'k':
            v.set_top(v.top() - 1);
            break;
        case K_DN:
        case 'j':
            v.set_top(v.top() + 1);
            break;
        case K_PGUP:
            v.set_top(v.top() - page);
            break;
        case K_PGDN:
        case ' ':
            v.set_top(v.top() + page);
            break;
        case K_HOME:
        case 'g':
            v.set_top(0);
            break;
        case K_END:
        case 'G':
            v.set_top(v.last_top());
            break;
        case '/': {
            std::string typed;
            bool done = false;
            while (!done && !end) {
                v.prompt(("/" + typed).c_str());
                int c = next_key(v, seen, end);
                if (end)
                    break;
                if (c == '\r' || c == '\n')
                    done = true;
                else if (c == 27)
                    break;
                else if ((c == 8 || c == 127) && !typed.empty())
                    typed.pop_back();
                else if (c >= 32 && c < 256 && c != 127)
                    typed += static_cast<char>(c);
            }
            if (!done || typed.empty())
                break;
            what = typed;
            last_found = v.top() + w->height;
            [[fallthrough]];
        }
        case 'n':
            if (what.empty())
                break;
            if (last_found < 0 || last_found > v.total())
                last_found = v.top() + w->height;
            if (v.search(what, last_found - 1)) {
                last_found = v.top();
            } else {
                v.draw();
                v.prompt(("Not found: " + what).c_str());
                continue;
            }
            break;
        default:
            break;
        }
        if (end)
            break;
        v.draw();
    }
    session_marker(nullptr);
    if (end == RESIZED)
        return 0;
    ovl_end(w);
    return end == KBD_EOF ? 'x' : end;
}
