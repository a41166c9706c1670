/*
 * Checks what a terminal would really show, with libvterm acting as the terminal. VScreen turns a
 * byte stream into readable cells, and image_diff() compares those cells with the screen image the
 * driver keeps in memory. ScreenRig runs the driver inside the test process and receives its
 * output through a sink function, while UserTerm runs a separate program on a pty and pumps its
 * output into a VScreen. ScreenRig changes global driver state and the TERM variable and puts them
 * back on destruction, so only one may be alive at a time. Without HAVE_VTERM, VScreen shrinks to
 * a stub that tracks just its size.
 */
#include "support/vterm_screen.h"

#include "core/options.h"
#include "keys/sysdep2.h"
#include "window/screen.h"
#include "window/window.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef HAVE_VTERM
#include <vterm.h>
#endif

namespace tst {

#ifdef HAVE_VTERM

// VT100 line-drawing glyphs as libvterm shows them, mapped back to the
// letters that select them, learned from libvterm itself.
static const std::map<unsigned, char> &acs_glyphs()
{
    // Built once, on first use. A scratch terminal of one row is switched to the line-drawing set
    // and sent the characters 0x60 to 0x7E, 31 in all, which fit in its 40 columns.
    static std::map<unsigned, char> m = [] {
        std::map<unsigned, char> r;
        VTerm *vt = vterm_new(1, 40);
        vterm_set_utf8(vt, 0);
        VTermScreen *s = vterm_obtain_screen(vt);
        vterm_screen_reset(s, 1);
        std::string seq = "\033(0";
        for (char c = 0x60; c < 0x7F; c++)
            seq += c;
        vterm_input_write(vt, seq.data(), seq.size());
        for (int i = 0; i < 0x7F - 0x60; i++) {
            VTermScreenCell c;
            vterm_screen_get_cell(s, VTermPos{0, i}, &c);
            // Column i holds the glyph for 0x60 + i: column 17 belongs to 'q' (0x71), the
            // horizontal line. Results below 0x80 are left out, as they could not be told from
            // ordinary text.
            unsigned cp = c.chars[0];
            if (cp >= 0x80)
                r[cp] = (char)(0x60 + i);
        }
        vterm_free(vt);
        return r;
    }();
    return m;
}

struct VScreen::Impl {
    VTerm *vt = nullptr;
    VTermScreen *screen = nullptr;
    VTermState *state = nullptr;
};

// Static functions with the signatures libvterm expects. The user pointer is the VScreen that
// registered them, and returning 1 reports the event as handled.
struct VScreenCallbacks {
    static int settermprop(VTermProp prop, VTermValue *val, void *user)
    {
        auto *self = static_cast<VScreen *>(user);
        if (prop == VTERM_PROP_CURSORVISIBLE)
            self->cursor_visible_ = val->boolean;
        return 1;
    }
    static int bell(void *user)
    {
        static_cast<VScreen *>(user)->bells_++;
        return 1;
    }
};

// The entries are positional: settermprop must stay fourth and bell fifth. Events with a null
// entry are not reported.
static const VTermScreenCallbacks screen_cbs = {
    nullptr, nullptr, nullptr, VScreenCallbacks::settermprop, VScreenCallbacks::bell,
    nullptr, nullptr, nullptr,
};

VScreen::VScreen(int rows, int cols, bool utf8) : impl_(new Impl), rows_(rows), cols_(cols)
{
    impl_->vt = vterm_new(rows, cols);
    vterm_set_utf8(impl_->vt, utf8 ? 1 : 0);
    impl_->screen = vterm_obtain_screen(impl_->vt);
    impl_->state = vterm_obtain_state(impl_->vt);
    // Registered before the reset, so that properties announced by the reset already arrive here.
    // libvterm keeps the this pointer, so the object must stay at its address.
    vterm_screen_set_callbacks(impl_->screen, &screen_cbs, this);
    vterm_screen_reset(impl_->screen, 1);
}

VScreen::~VScreen()
{
    // Frees the screen and state objects too, which belong to the VTerm.
    vterm_free(impl_->vt);
}

void VScreen::feed(const char *bytes, size_t len)
{
    if (len)
        vterm_input_write(impl_->vt, bytes, len);
    // Answers the terminal would send back are of no interest here.
    char junk[256];
    // Replies to terminal queries collect in libvterm's output buffer, so it is emptied after each
    // feed.
    while (vterm_output_read(impl_->vt, junk, sizeof(junk)) > 0) {
    }
}

void VScreen::resize(int rows, int cols)
{
    rows_ = rows;
    cols_ = cols;
    vterm_set_size(impl_->vt, rows, cols);
}

// Returns -1 for the default colour, the palette index for an indexed one and -2 for RGB. The
// default is a flag set in addition to the colour's type, so it has to be tested first.
static int color_index(VTermScreen *s, VTermColor c, bool fg)
{
    if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c))
        return -1;
    if (VTERM_COLOR_IS_INDEXED(&c))
        return c.indexed.idx;
    (void)s;
    return -2;  // an RGB colour: never what the driver asks for
}

VCell VScreen::cell(int row, int col) const
{
    VCell r;
    // A position outside the screen gives a default cell instead of asking libvterm for one it
    // does not have.
    if (row < 0 || col < 0 || row >= rows_ || col >= cols_)
        return r;
    VTermScreenCell c;
    vterm_screen_get_cell(impl_->screen, VTermPos{row, col}, &c);
    // libvterm reports 0 for a cell that was never written or was erased. Reading it as a space
    // lets it match a blank in the driver's image.
    r.cp = c.chars[0] ? c.chars[0] : ' ';
    auto it = acs_glyphs().find(r.cp);
    if (it != acs_glyphs().end())
        r.acs = it->second;
    r.bold = c.attrs.bold;
    r.underline = c.attrs.underline != 0;
    r.blink = c.attrs.blink;
    r.reverse = c.attrs.reverse;
    r.italic = c.attrs.italic;
    r.fg = color_index(impl_->screen, c.fg, true);
    r.bg = color_index(impl_->screen, c.bg, false);
    return r;
}

int VScreen::cursor_row() const
{
    VTermPos p;
    vterm_state_get_cursorpos(impl_->state, &p);
    return p.row;
}

int VScreen::cursor_col() const
{
    VTermPos p;
    vterm_state_get_cursorpos(impl_->state, &p);
    return p.col;
}

#else  // no libvterm: the oracle is unavailable and every screen reads blank

struct VScreen::Impl {};
VScreen::VScreen(int rows, int cols, bool) : impl_(new Impl), rows_(rows), cols_(cols) {}
VScreen::~VScreen() = default;
void VScreen::feed(const char *, size_t) {}
void VScreen::resize(int rows, int cols) { rows_ = rows; cols_ = cols; }
VCell VScreen::cell(int, int) const { return VCell{}; }
// No real position is -1, so a cursor comparison against the stub cannot match by accident.
int VScreen::cursor_row() const { return -1; }
int VScreen::cursor_col() const { return -1; }

#endif

// Gives one character per column, so an index in the string is also a column number. Line-drawing
// glyphs appear as the letters that select them, so the top edge of a box reads "lqqk"; other
// non-ASCII characters become '?'.
std::string VScreen::row(int r) const
{
    std::string s;
    for (int c = 0; c < cols_; c++) {
        VCell v = cell(r, c);
        if (v.acs)
            s += v.acs;
        else if (v.cp < 0x80)
            s += (char)v.cp;
        else
            s += '?';
    }
    return s;
}

std::string VScreen::text() const
{
    std::string s;
    for (int r = 0; r < rows_; r++)
        s += row(r) + "\n";
    return s;
}

bool VScreen::contains(const std::string &needle) const
{
    // Rows are searched one at a time, so text that wraps onto the next row is not found.
    for (int r = 0; r < rows_; r++)
        if (row(r).find(needle) != std::string::npos)
            return true;
    return false;
}

// ------------------------------------------------------------ image_diff

void reset_screen_flags()
{
    // image_diff() reads use_attr, use_color and literal_mode as well, so these values decide what
    // is compared, not only what the driver sends.
    use_attr = 1;
    use_color = 0;
    literal_mode = 0;
    use_status = 0;
    dirflush = 1;
}

// Makes one report line for a cell, with the column before the row. An image byte outside
// printable ASCII is shown as '?' next to its hexadecimal value.
static std::string describe(int x, int y, const CELL &c, const VCell &v)
{
    char buf[200];
    snprintf(buf, sizeof(buf),
             "(%d,%d) image '%c'/0x%02x attr %d color 0x%02x; terminal U+%04X%s%c%s b%d u%d k%d r%d fg %d bg %d\n",
             x, y, c.value >= 32 && c.value < 127 ? c.value : '?', c.value, c.attr, c.color, v.cp,
             v.acs ? " acs '" : "", v.acs ? v.acs : ' ', v.acs ? "'" : "", v.bold, v.underline,
             v.blink, v.reverse, v.fg, v.bg);
    return buf;
}

// Copies the image row by row, so cell (x, y) is at index y * COLS + x and later drawing does not
// change the copy. Without an image the result is empty.
std::vector<CELL> image_rows()
{
    std::vector<CELL> v;
    for (int y = 0; scr_image && y < LINES; y++)
        v.insert(v.end(), scr_imagerow(y), scr_imagerow(y) + COLS);
    return v;
}

// An empty result means no difference was found, or that there is no image to compare. At most max
// cells are listed; a cursor mismatch is added on top of that.
std::string image_diff(const VScreen &v, const DiffOpts &o, int max)
{
    if (scr_image == nullptr)
        return "";
    std::string out;
    int found = 0;
    // With different sizes the cells cannot be paired up, so the size line is the whole report.
    if (v.rows() != LINES || v.cols() != COLS) {
        char buf[80];
        snprintf(buf, sizeof(buf), "size: image %dx%d, terminal %dx%d\n", COLS, LINES, v.cols(), v.rows());
        return buf;
    }
    const char *as = scr_caps.as;
    // Tells whether the terminal's alternate-set string selects DEC line drawing: through "(0" for
    // G0, ")0" for G1, or the shift-out byte. Otherwise the alternate set is taken to be a font of
    // its own.
    bool dec_graphics = as && (strstr(as, "(0") || strstr(as, ")0") || strchr(as, '\016'));
    for (int y = 0; y < LINES && found < max; y++)
        for (int x = 0; x < COLS && found < max; x++) {
            // On a terminal with automatic margins, writing the bottom-right cell can scroll the
            // screen, so a caller may leave that cell out.
            if (o.skip_corner && scr_caps.am && x == COLS - 1 && y == LINES - 1)
                continue;
            const CELL &c = scr_imagerow(y)[x];
            VCell t = v.cell(y, x);
            bool bad;
            // The alternate-set flag counts only while use_attr is on; otherwise the cell is
            // compared as plain text in the last branch. With DEC graphics, an image byte 'q'
            // needs a terminal cell whose acs is 'q'.
            if ((c.attr & ATTR_ALTCHAR) && use_attr && !dec_graphics) {
                // A terminal whose alternate set is a font of its own: the
                // oracle shows the bytes as they are.
                bad = c.value < 0x80 && t.cp != (c.value < 0x20 || c.value == 0x7F ? pc_to_ascii[c.value] : c.value);
            } else if ((c.attr & ATTR_ALTCHAR) && use_attr) {
                // Letters of the line-drawing set become glyphs; bytes above
                // 127 belong to a terminal's own font that the oracle lacks.
                if (c.value >= 0x60 && c.value < 0x7F)
                    bad = t.acs != (char)c.value;
                else if (c.value >= 0x20 && c.value < 0x5F)
                    bad = t.cp != c.value;
                else if (c.value < 0x20 || c.value == 0x7F)
                    bad = t.cp != pc_to_ascii[c.value];
                else
                    bad = false;
            } else {
                // In literal mode the byte itself is expected, otherwise its replacement from
                // pc_to_ascii. A plain letter must also not appear as a glyph, which would mean
                // the alternate set was left switched on.
                unsigned want = literal_mode ? c.value : pc_to_ascii[c.value];
                bad = t.cp != want || t.acs != 0;
                if (want >= 0x60 && want < 0x7F && t.acs == (char)want)
                    bad = true;  // shown as a line-drawing glyph
            }
            bool blank = c.value == ' ';
            // Attributes are looked at only when the character already matches. Blanks are skipped
            // unless blank_attrs is set, and standout cells are left out altogether.
            if (!bad && o.attrs && use_attr && (!blank || o.blank_attrs) && !(c.attr & ATTR_STANDOUT)) {
                bool rev = c.attr & ATTR_REVERSE;
                // With colour in use, a reversed cell is expected to show neither bold nor
                // underline.
                bool plain = !(use_color && rev);
                // An attribute is expected only if the terminal has the capability for it: a bold
                // cell on a terminal without md must show as not bold.
                bool eb = plain && (c.attr & ATTR_BOLD) && scr_caps.md;
                bool eu = plain && (c.attr & ATTR_UNDERLINE) && scr_caps.us;
                bool ek = (c.attr & ATTR_BLINK) && scr_caps.mb;
                bool er = rev && scr_caps.mr;
                bad = t.bold != eb || t.underline != eu || t.blink != ek || t.reverse != er;
            }
            // The colour byte holds the foreground in its high four bits and the background in the
            // low four: 0x17 means foreground 1 and background 7. A terminal cell left at its
            // default colour reads -1 and so counts as different.
            if (!bad && o.colors && use_color && use_attr && (!blank || o.blank_attrs))
                bad = t.fg != (c.color >> 4) || t.bg != (c.color & 15);
            if (bad) {
                out += describe(x, y, c, t);
                found++;
            }
        }
    if (o.cursor && (v.cursor_col() != o.cursor_x || v.cursor_row() != o.cursor_y)) {
        char buf[100];
        snprintf(buf, sizeof(buf), "cursor: expected (%d,%d), terminal (%d,%d)\n", o.cursor_x,
                 o.cursor_y, v.cursor_col(), v.cursor_row());
        out += buf;
    }
    return out;
}

// ------------------------------------------------------------ ScreenRig

static ScreenRig *current_rig;

void ScreenRig::sink(const char *buf, size_t len)
{
    // The sink is a plain function with no user argument, so the live rig is found through this
    // static pointer. Output arriving while no rig exists is dropped.
    ScreenRig *r = current_rig;
    if (r == nullptr)
        return;
    // pending_ is handed out and emptied by take_bytes(), while all_ keeps growing for the rig's
    // whole life.
    r->pending_.append(buf, len);
    r->all_.append(buf, len);
    r->vt_->feed(buf, len);
    r->flushes_++;
    // A flush of a full buffer happens in the middle of an operation, when
    // the image and the terminal may legitimately be apart.
    if (r->check_ && len < 2048 && r->first_diff_.empty()) {
        // Only the first difference is kept, since later ones may merely follow from it. The flush
        // number shows where the image and the terminal parted.
        std::string d = image_diff(*r->vt_, r->opts_);
        if (!d.empty())
            r->first_diff_ = "after flush " + std::to_string(r->flushes_) + ":\n" + d;
    }
}

ScreenRig::ScreenRig(const std::string &term, int rows, int cols, int fg, int bg, int attr)
    : pty_(open_pty(rows, cols, false)), vt_(new VScreen(rows > 0 ? rows : 24, cols > 0 ? cols : 80))
{
    // Remembers whether TERM was set at all, because an unset variable and an empty one have to be
    // restored differently.
    const char *t = getenv("TERM");
    had_term_ = t != nullptr;
    if (t)
        old_term_ = t;
    if (term.empty())
        unsetenv("TERM");
    else
        setenv("TERM", term.c_str(), 1);
    old_outfd_ = scr_outfd;
    old_use_attr_ = use_attr;
    old_use_color_ = use_color;
    old_literal_ = literal_mode;
    old_use_status_ = use_status;
    old_dirflush_ = dirflush;
    // Output descriptor and sink must be in place before win_init, so that its very first bytes
    // already reach the pty and the emulator.
    scr_outfd = pty_.slave;
    tty_set_fd(pty_.slave);
    current_rig = this;
    scr_sink = &ScreenRig::sink;

    // Catch what win_init says on standard error.
    fflush(stderr);
    int saved = dup(2);
    // A temporary file takes any amount of text, whereas a pipe that nobody reads yet could fill
    // up and block win_init.
    FILE *tmp = tmpfile();
    dup2(fileno(tmp), 2);
    ok_ = win_init(fg, bg, attr) == 0;
    // The size may have come from elsewhere than the pty.
    if (ok_ && (LINES != vt_->rows() || COLS != vt_->cols()))
        vt_->resize(LINES, COLS);
    // Text still buffered must go to the temporary file before descriptor 2 is switched back, or
    // it would appear on the real standard error.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    // Descriptor 2 shared its file offset with tmp, which now stands at the end of the text.
    rewind(tmp);
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), tmp)) > 0)
        err_.append(buf, n);
    fclose(tmp);
}

ScreenRig::~ScreenRig()
{
    // Checking stops first, because win_end() may change the terminal without a matching image.
    // The sink stays attached until win_end() is done, so the closing bytes are still recorded.
    check_ = false;
    if (stdwin)
        win_end();
    scr_sink = nullptr;
    current_rig = nullptr;
    scr_outfd = old_outfd_;
    tty_set_fd(0);
    use_attr = old_use_attr_;
    use_color = old_use_color_;
    literal_mode = old_literal_;
    use_status = old_use_status_;
    dirflush = old_dirflush_;
    if (had_term_)
        setenv("TERM", old_term_.c_str(), 1);
    else
        unsetenv("TERM");
}

std::string ScreenRig::take_bytes()
{
    // The swap hands over what has gathered since the last call and leaves pending_ empty.
    std::string s;
    s.swap(pending_);
    return s;
}

// ------------------------------------------------------------ UserTerm

UserTerm::UserTerm(const Opts &o) : pty_(open_pty(o.rows, o.cols, false)), vt_(new VScreen(o.rows, o.cols))
{
    std::vector<std::string> args = o.argv;
    // Without a command no child is started, and the object is just a pty with an emulator.
    if (args.empty())
        return;
    pid_ = fork();
    if (pid_ == 0) {
        // TIOCSCTTY needs a session leader without a controlling terminal, so setsid comes first.
        setsid();
        ioctl(pty_.slave, TIOCSCTTY, 0);
        dup2(pty_.slave, 0);
        dup2(pty_.slave, 1);
        dup2(pty_.slave, 2);
        if (o.term.empty())
            unsetenv("TERM");
        else
            setenv("TERM", o.term.c_str(), 1);
        for (const auto &name : o.unset)
            unsetenv(name.c_str());
        // Set after the removals, so a name in both lists ends up set; in run() the removal wins.
        for (const auto &kv : o.env)
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
        if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0)
            _exit(126);
        // The group changes before the user, since the process may not change it once the user id
        // is given up. Exit code 126 marks failed set-up and 127 a failed exec.
        if (o.gid != static_cast<gid_t>(-1) && setgid(o.gid) != 0)
            _exit(126);
        if (o.uid != static_cast<uid_t>(-1) && setuid(o.uid) != 0)
            _exit(126);
        std::vector<char *> av;
        for (auto &a : args)
            av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        signal(SIGPIPE, SIG_DFL);
        execv(av[0], av.data());
        _exit(127);
    }
}

UserTerm::~UserTerm()
{
    // After reaping, the id may belong to another process, so it must not be signalled any more.
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        reap(true);
    }
}

void UserTerm::send(const std::string &keys)
{
    pty_.send(keys);
}

// Waits up to the whole time for the first output, then returns as soon as 50 ms pass without
// more. With a wait of 1000 ms, output at 200 ms followed by silence returns at about 250 ms.
void UserTerm::pump(ms wait)
{
    auto end = std::chrono::steady_clock::now() + wait;
    bool got = false;
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return;
        int left = (int)std::chrono::duration_cast<ms>(end - now).count();
        struct pollfd p = {pty_.master, POLLIN, 0};
        int r = poll(&p, 1, got ? std::min(left, 50) : left);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return;  // quiet (or the deadline)
        char buf[4096];
        ssize_t n = read(pty_.master, buf, sizeof(buf));
        if (n <= 0)
            return;
        raw_.append(buf, (size_t)n);
        vt_->feed(buf, (size_t)n);
        got = true;
    }
}

bool UserTerm::wait_for(const std::function<bool(const VScreen &)> &pred, ms deadline)
{
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // Tested before the deadline, so the predicate runs at least once and also sees what the
        // last pump brought in.
        if (pred(*vt_))
            return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return false;
        auto left = std::chrono::duration_cast<ms>(end - now);
        // Short slices let the predicate run again at least about every 100 ms, even while the
        // program keeps writing.
        pump(std::min(left, ms(100)));
    }
}

bool UserTerm::wait_text(const std::string &needle, ms deadline)
{
    return wait_for([&](const VScreen &v) { return v.contains(needle); }, deadline);
}

void UserTerm::resize(int rows, int cols)
{
    // The pty and the emulator must change together, or the program would draw for one size and be
    // judged at another.
    pty_.set_size(rows, cols);
    vt_->resize(rows, cols);
}

// Collects the exit status at most once, because a second waitpid for the same child would fail.
// Later calls just report that it is done.
bool UserTerm::reap(bool block)
{
    if (pid_ <= 0 || reaped_)
        return reaped_;
    int st;
    pid_t r = waitpid(pid_, &st, block ? 0 : WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        // A signal is reported the way a shell does it, as 128 plus its number: SIGKILL gives 137.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    return reaped_;
}

int UserTerm::wait_exit(ms deadline)
{
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!reap(false)) {
        if (std::chrono::steady_clock::now() >= end)
            return -1;
        // Reading while waiting keeps a child with much output from blocking on a full pty and
        // never exiting. On a time-out the result is -1 and the child keeps running.
        pump(ms(20));
    }
    // Output written just before the exit may still be in the pty, so it is fetched before the
    // screen is examined.
    pump(ms(20));
    return status_;
}

void UserTerm::kill_child(int sig)
{
    if (pid_ > 0 && !reaped_)
        kill(pid_, sig);
}

} // namespace tst
