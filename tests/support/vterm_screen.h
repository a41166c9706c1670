// The screen oracle: an independent terminal emulator (libvterm) that is fed
// every byte the program writes to its terminal, so tests can ask what a
// person would see: text, attributes, colours and the cursor.
//
//   VScreen     a libvterm screen of a given size; feed() bytes, read cells.
//   image_diff  compares a VScreen with the screen driver's own image
//               (scr_image) and describes the first differences.
//   ScreenRig   in-process: a pty of a chosen size and TERM as the user's
//               terminal, the screen driver started on it, and every flush
//               fed to a VScreen (optionally checked against scr_image).
//   UserTerm    a real program in a pty of a chosen size and TERM; everything
//               it writes goes to a VScreen; wait for screen contents with a
//               deadline; send keys; resize; collect the exit status.
#pragma once

#include "support/pty.h"
#include "support/utf8.h"
#include "window/screen.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tst {

using ms = std::chrono::milliseconds;

struct VCell {
    unsigned cp = ' ';   // character shown (Unicode code point), ' ' when empty
    char acs = 0;        // the VT100 line-drawing letter when cp is one of its glyphs
    bool bold = false, underline = false, blink = false, reverse = false, italic = false;
    int fg = -1, bg = -1;  // palette index 0-15, -1 = the terminal's default
    // The colours exactly, as a colour of the screen driver's pairs
    // (SC_DEFAULT, SC_PALETTE | index or scr_rgb).
    unsigned xfg = SC_DEFAULT, xbg = SC_DEFAULT;
    bool strike = false;
    std::vector<unsigned> marks;  // combining characters after cp
};

// The colour a terminal of this many colours (ScrCaps::colors) shows for
// colour c of a cell, in the same terms as VCell::xfg; *bold is set where
// an eight-colour terminal shows a bright foreground as bold.
unsigned shown_colour(unsigned c, int colors, bool fg, bool *bold = nullptr);

class VScreen {
public:
    VScreen(int rows, int cols, bool utf8 = false);
    ~VScreen();
    VScreen(const VScreen &) = delete;
    VScreen &operator=(const VScreen &) = delete;

    void feed(const char *bytes, size_t len);
    void feed(const std::string &bytes) { feed(bytes.data(), bytes.size()); }
    void resize(int rows, int cols);

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    VCell cell(int row, int col) const;
    // The text of one row, cols() characters: line-drawing glyphs as their
    // VT100 letters, other non-ASCII characters as '?'.
    std::string row(int r) const;
    std::string text() const;              // all rows, each ended by '\n'
    bool contains(const std::string &needle) const;
    int cursor_row() const;
    int cursor_col() const;
    bool cursor_visible() const { return cursor_visible_; }
    int bells() const { return bells_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int rows_, cols_;
    bool cursor_visible_ = true;
    int bells_ = 0;
    friend struct VScreenCallbacks;
};

// What image_diff compares besides the characters.
struct DiffOpts {
    bool attrs = true;       // bold, underline, blink, reverse (standout is skipped)
    bool colors = false;     // foreground and background (colour mode)
    bool blank_attrs = false;// also attributes of blank cells (terminals differ on erase)
    bool skip_corner = true; // bottom-right cell of auto-margin terminals
    bool cursor = false;     // terminal cursor at (x, y) given below
    int cursor_x = -1, cursor_y = -1;
};

// Puts the command-line display flags (use_attr, use_color, literal_mode,
// use_status) and dirflush back to their start-up values.
void reset_screen_flags();

// Compares the driver's screen image (rows 0..LINES-1) with what v shows.
// Empty when they agree, else a description of up to max differences.
std::string image_diff(const VScreen &v, const DiffOpts &o = {}, int max = 8);

// A copy of the driver's image, rows 0..LINES-1 in order (row y from y * COLS).
std::vector<CELL> image_rows();

// In-process screen driver on a pty with a chosen TERM and size.
class ScreenRig {
public:
    // Sets TERM (restored afterwards), points the driver's output and the
    // terminal-mode descriptor at a fresh pty slave of rows x cols, runs
    // win_init(fg, bg, attr). ok() tells whether win_init succeeded; err()
    // holds what it printed on standard error.
    ScreenRig(const std::string &term, int rows, int cols, int fg = 7, int bg = 0, int attr = 0);
    ~ScreenRig();   // ends the screen, restores TERM and the driver's seams
    ScreenRig(const ScreenRig &) = delete;
    ScreenRig &operator=(const ScreenRig &) = delete;

    bool ok() const { return ok_; }
    const std::string &err() const { return err_; }
    VScreen &vt() { return *vt_; }
    Pty &pty() { return pty_; }
    // Every byte the driver has written since the last take_bytes().
    std::string take_bytes();
    const std::string &all_bytes() const { return all_; }
    // When set, every flush is followed by image_diff with these options; the
    // first difference found is kept in first_diff() (with the flush number).
    void check_every_flush(const DiffOpts &o) { check_ = true; opts_ = o; }
    const std::string &first_diff() const { return first_diff_; }
    int flushes() const { return flushes_; }

private:
    static void sink(const char *buf, size_t len);
    Pty pty_;
    std::unique_ptr<VScreen> vt_;
    std::string pending_, all_, err_, first_diff_;
    std::string old_term_;
    bool had_term_ = false, ok_ = false, check_ = false;
    DiffOpts opts_;
    int flushes_ = 0;
    int old_outfd_;
    int old_use_attr_, old_use_color_, old_literal_, old_use_status_, old_dirflush_;
};

// A real program in a pty, watched through a VScreen.
class UserTerm {
public:
    struct Opts {
        std::vector<std::string> argv;              // argv[0] is the program path
        int rows = 24, cols = 80;
        std::string term = "xterm";
        std::map<std::string, std::string> env;     // added to (or replacing) the inherited env
        std::vector<std::string> unset;             // removed from the environment
        std::string cwd;
        uid_t uid = static_cast<uid_t>(-1);         // run as this user/group when set
        gid_t gid = static_cast<gid_t>(-1);
    };
    explicit UserTerm(const Opts &o);
    ~UserTerm();   // kills (SIGKILL) and reaps the child when still running
    UserTerm(const UserTerm &) = delete;
    UserTerm &operator=(const UserTerm &) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    int master() const { return pty_.master; }
    VScreen &screen() { return *vt_; }
    const std::string &output() const { return raw_; }   // every byte received

    void send(const std::string &keys);
    // Reads what the program writes for up to `wait`, returning early when it
    // has been quiet for 50 ms after some output.
    void pump(ms wait = ms(200));
    // Pumps until pred(screen) holds or the deadline passes; returns pred.
    bool wait_for(const std::function<bool(const VScreen &)> &pred, ms deadline = ms(5000));
    bool wait_text(const std::string &needle, ms deadline = ms(5000));
    // Changes the pty's size (the kernel signals the program) and the VScreen's.
    void resize(int rows, int cols);
    // Waits for the program to end, pumping its output; returns its exit
    // status, 128 + signal when killed, or -1 when still running at the deadline.
    int wait_exit(ms deadline = ms(5000));
    void kill_child(int sig);

private:
    Pty pty_;
    std::unique_ptr<VScreen> vt_;
    std::string raw_;
    pid_t pid_ = -1;
    int status_ = -1;
    bool reaped_ = false;
    bool reap(bool block);
};

} // namespace tst
