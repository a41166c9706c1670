// The screen driver's capabilities and motion: the terminal description,
// cursor motion and its cost, bringing the screen up and giving it back.
#include "window/screen_int.h"

namespace drv {
void put_cm(int x, int y)
{
    put_motion(cm_cache && y < LINES ? &cm_cache[y * COLS + x] : nullptr, scr_caps.cm, x, y);
}

// Bytes tgoto(cap, a, b) takes on the terminal (delays not counted).
// Every scroll, clear and line insertion weighs its ways by these lengths,
// far more often than a motion is sent, so recent answers are kept, found by
// the capability's text and the arguments. Only parameterised strings are
// kept, and none that reads variables: what tgoto makes of those depends on
// more than the arguments.
int motion_len(const char *cap, int a, int b)
{
    struct Known {
        char cap[40];
        int a, b, len;
    };
    static Known known[64];
    size_t n = cap ? strlen(cap) : 0;
    Known *k = nullptr;
    if (n > 0 && n < sizeof known[0].cap && strstr(cap, "%p") != nullptr && strstr(cap, "%g") == nullptr) {
        k = &known[((unsigned)a * 31u + (unsigned)b * 7u + (unsigned)n) % 64u];
        if (k->a == a && k->b == b && memcmp(k->cap, cap, n + 1) == 0)
            return k->len;
    }
    const char *s = tgoto(cap, a, b);
    int len = s ? (int)strlen(s) : 0;
    if (k != nullptr) {
        memcpy(k->cap, cap, n + 1);
        k->a = a;
        k->b = b;
        k->len = len;
    }
    return len;
}

// Bytes of the cursor motion string to (x, y).
int scr_cmlen(int x, int y)
{
    if (cm_cache && x >= 0 && y >= 0 && x < COLS && y < LINES) {
        int n = fill_motion(&cm_cache[y * COLS + x], scr_caps.cm, x, y);
        if (n >= 0)
            return n;
    }
    return motion_len(scr_caps.cm, x, y);
}

// Moves n columns to the right with "RI" (kept per distance); its length
// when only measuring (send false).
int put_right(int n, bool send)
{
    if (n > 0 && n < RI_CACHE_MAX) {
        CapStr *e = &ri_cache[n];
        int len = fill_motion(e, scr_caps.RI, 0, n);
        if (len >= 0) {
            if (send)
                put_bytes(e->s, (size_t)len);
            return len;
        }
    }
    if (send)
        scr_putcap(tgoto(scr_caps.RI, 0, n));
    return motion_len(scr_caps.RI, 0, n);
}
} // namespace drv

// ---------------------------------------------------------------- motion

void scr_gotolazy(int x, int y)
{
    lazy_on = 1;
    lazy_x = x;
    lazy_y = y;
}

void scr_settle()
{
    settle_held();
    if (lazy_on)
        scr_goto(lazy_x, lazy_y);
}

void scr_goto(int x, int y)
{
    const ScrCaps &c = scr_caps;
    settle_held();
    lazy_on = 0;
    if (x < 0 || y < 0 || x >= COLS || y > LINES)
        return;
    if (x == scr_curx && y == scr_cury)
        return;
    // Without a status line of its own the terminal has no row LINES.
    if (y == LINES && !use_status)
        return;
    if (behind) {
        scr_curx = x;
        scr_cury = y;
        return;
    }

    if (use_status) {
        if (scr_cury == LINES && y < LINES) {
            scr_putcap(c.fs);
            reassert_attr();
            put_cm(x, y);
            scr_curx = x;
            scr_cury = y;
            return;
        }
        // Along the status line itself: leave it and enter it again at the
        // new column; ordinary motion does not work there.
        if (y == LINES && scr_cury == LINES)
            scr_putcap(c.fs);
        if (y == LINES) {
            scr_putcap(tgoto(c.ts, 0, x));
            scr_curx = x;
            scr_cury = y;
            reassert_attr();
            return;
        }
    }

    // Some terminals smear the attribute along the path of a move.
    int oldattr = -1;
    if (!c.ms && use_attr && scr_curattr != 0 && scr_curattr != 255) {
        oldattr = scr_curattr;
        scr_setattr(0, scr_curcolor);
    }

    // A line feed moves down without scrolling unless it leaves the bottom
    // row of the scroll region.
    int down = y - scr_cury;
    bool feeds = scr_cury >= 0 && down >= 1 && y < LINES && (scr_regbot < scr_cury || scr_regbot >= y);
    if (y == scr_cury && x == 0)
        scr_putcap(c.cr);
    else if (x == 0 && scr_curx == 0 && down == 1 && feeds)
        scr_putcap(c.nl);
    else if (x == 0 && down <= 3 && feeds && (scr_curx >= 0 || c.xn) && c.cr[0] && !c.cr[1] &&
             c.nl[0] && !c.nl[1]) {
        // Start of one of the next rows: carriage return and line feeds,
        // shorter than any cursor motion string.
        char seq[4] = {c.cr[0], c.nl[0], c.nl[0], c.nl[0]};
        put_bytes(seq, (size_t)(1 + down));
    }
    else if (c.bc && y == scr_cury && x == scr_curx - 1)
        scr_putcap(c.bc);
    else if (c.RI && y == scr_cury && scr_curx >= 0 && x > scr_curx &&
             put_right(x - scr_curx, false) < scr_cmlen(x, y))
        // Along the row to the right (past a tab's blanks): the shorter way.
        put_right(x - scr_curx, true);
    else
        put_cm(x, y);
    scr_curx = x;
    scr_cury = y;

    if (oldattr >= 0)
        scr_setattr(oldattr, scr_curcolor);
}

ScrState scr_state()
{
    return ScrState{scr_curx, scr_cury, scr_curattr, scr_curcolor, scr_curvis};
}

void scr_cursor(int on)
{
    settle_held();
    scr_curvis = on;
    if (behind)
        return;
    if (on && scr_caps.ve)
        scr_putcap(scr_caps.ve);
    else if (!on && scr_caps.ve && scr_caps.vi)
        scr_putcap(scr_caps.vi);
}

int scr_acschar(int ch)
{
    const char *p = scr_caps.ac ? scr_caps.ac : builtin_acs;
    while (p[0] && p[1]) {
        if ((unsigned char)p[0] == (unsigned char)ch)
            return (unsigned char)p[1];
        p += 2;
    }
    return '.';
}

int scr_boxattr()
{
    return (scr_caps.as && !literal_mode && use_attr) ? ATTR_ALTCHAR : 0;
}

// ------------------------------------------------------------ life cycle

namespace drv {
// Fetches a string capability into the capability area.
const char *getcap(const char *id)
{
    char *s = tgetstr(const_cast<char *>(id), nullptr);
    if (s == nullptr || s == (char *)-1)
        return nullptr;
    size_t len = strlen(s);
    size_t room = sizeof(cap_area) - (size_t)(_tptr - cap_area);
    if (len + 1 > room)
        return nullptr;
    memcpy(_tptr, s, len + 1);
    const char *r = _tptr;
    _tptr += len + 1;
    return r;
}

int getflag(const char *id)
{
    return tgetflag(const_cast<char *>(id)) > 0;
}

int getnum(const char *id)
{
    return tgetnum(const_cast<char *>(id));
}
} // namespace drv

// The string capabilities, one row each: where it goes, and what stands in
// for it when the description has none (another capability's string, or a
// fixed one). Rows are loaded in order, so a row may fall back on a
// capability of a row above it.
struct CapRow {
    const char *id;
    const char *ScrCaps::*cap;
    const char *ScrCaps::*alt[3] = {};  // the first of these present, else
    const char *dflt = nullptr;         // this (for "ac" also when it is empty)
};
constexpr CapRow cap_rows[] = {
    {"me", &ScrCaps::me}, {"se", &ScrCaps::se}, {"ue", &ScrCaps::ue}, {"as", &ScrCaps::as},
    {"ae", &ScrCaps::ae}, {"mb", &ScrCaps::mb}, {"md", &ScrCaps::md}, {"so", &ScrCaps::so},
    {"us", &ScrCaps::us},
    // Reverse: standout, underline or bold show a selection where it is missing.
    {"mr", &ScrCaps::mr, {&ScrCaps::so, &ScrCaps::us, &ScrCaps::md}},
    {"ce", &ScrCaps::ce}, {"al", &ScrCaps::al}, {"dl", &ScrCaps::dl}, {"AL", &ScrCaps::AL},
    {"DL", &ScrCaps::DL}, {"cs", &ScrCaps::cs}, {"sf", &ScrCaps::sf, {}, "\n"}, {"sr", &ScrCaps::sr},
    {"vb", &ScrCaps::vb}, {"bl", &ScrCaps::bl}, {"ve", &ScrCaps::ve}, {"vi", &ScrCaps::vi},
    {"is", &ScrCaps::is}, {"rs", &ScrCaps::rs}, {"ks", &ScrCaps::ks}, {"ke", &ScrCaps::ke},
    {"cl", &ScrCaps::cl}, {"ic", &ScrCaps::ic}, {"dc", &ScrCaps::dc}, {"IC", &ScrCaps::IC},
    {"DC", &ScrCaps::DC}, {"RI", &ScrCaps::RI}, {"bc", &ScrCaps::bc}, {"cr", &ScrCaps::cr, {}, "\r"},
    {"nl", &ScrCaps::nl, {}, "\n"}, {"ac", &ScrCaps::ac, {}, builtin_acs}, {"eA", &ScrCaps::eA},
    {"ts", &ScrCaps::ts}, {"fs", &ScrCaps::fs}, {"ds", &ScrCaps::ds}, {"ZH", &ScrCaps::ZH},
};

// The flags and numbers, one row each.
constexpr struct {
    const char *id;
    int ScrCaps::*cap;
} flag_rows[] = {{"hs", &ScrCaps::hs}, {"es", &ScrCaps::es}, {"am", &ScrCaps::am},
                 {"xn", &ScrCaps::xn}, {"ms", &ScrCaps::ms}, {"bs", &ScrCaps::bs}};

// The colours of the loaded description, the environment's word on RGB
// colour included (terminals that take it seldom say so in their
// description).
static int description_colors()
{
    int n = getnum("Co");
    const char *ct = getenv("COLORTERM");
    bool direct = n >= (1 << 24) || tigetflag("RGB") > 0 || getflag("Tc") ||
                  (ct && (strcmp(ct, "truecolor") == 0 || strcmp(ct, "24bit") == 0));
    if (n < 8)
        return 0;
    if (direct)
        return 1 << 24;
    return n >= 256 ? 256 : n >= 16 ? 16 : 8;
}

int scr_termcolors(const char *term)
{
    if (screen_ready)
        return scr_caps.colors;
    if (term == nullptr || tgetent(term_entry, term) <= 0)
        return 0;
    return description_colors();
}

static void load_caps(ScrCaps &c)
{
    for (const CapRow &row : cap_rows) {
        const char *s = getcap(row.id);
        for (const char *ScrCaps::*alt : row.alt)
            if (s == nullptr && alt)
                s = c.*alt;
        if (row.dflt && (s == nullptr || (row.cap == &ScrCaps::ac && *s == 0)))
            s = row.dflt;
        c.*row.cap = s;
    }
    for (const auto &row : flag_rows)
        c.*row.cap = getflag(row.id);
    c.ug = getnum("ug");
    c.colors = description_colors();
    // Strikethrough has a name only in terminfo.
    char *st = tigetstr("smxx");
    c.smxx = st && st != (char *)-1 ? st : nullptr;
    // A terminal that backs up with a backspace says so with a flag.
    if (c.bs)
        c.bc = "\b";
}

// The screen's size: the terminal's own, else the environment's, else the
// description's. False after a message when a count stays unknown.
static bool find_size()
{
    LINES = COLS = 0;
    getrowcols(&LINES, &COLS);
    if (LINES <= 0)
        LINES = getnum("li");
    if (LINES <= 0) {
        fputs("Number of terminal lines unknown\n", stderr);
        return false;
    }
    if (COLS <= 0)
        COLS = getnum("co");
    if (COLS <= 0) {
        fputs("Number of terminal columns unknown\n", stderr);
        return false;
    }
    return true;
}

// Forgets everything recorded about the terminal: nothing is known to be
// in force.
static void forget_terminal()
{
    buffered = 0;
    // Bytes still queued from before (a size change in terminal mode) go
    // out first; only a terminal that failed starts afresh.
    if (scr_write_failed)
        queue_reset();
    scr_write_failed = 0;
    behind = 0;
    scr_charset = -1;
    wrap_row = owed_row = -1;
    scr_curx = scr_cury = -1;
    lazy_on = 0;
    held_row = -1;
    scr_curattr = 255;
    scr_curcolor = SC_UNKNOWN;
    scr_curvis = 1;
    scr_pending = 0;
    off_seq = AttrSeq{};
    scr_regtop = 0;
    scr_regbot = -1;
    memset(on_seq, 0, sizeof(on_seq));
}

// The line-drawing characters of borders: the terminal's own where borders
// use them, else the PC characters (or their look-alikes where cells hold
// code points).
static void choose_box()
{
    static const char acs_names[6] = {'l', 'q', 'k', 'm', 'x', 'j'};
    memcpy(scr_box, pc_box, sizeof(scr_box));
    for (int set = 0; set < 2; set++)
        for (int i = 0; i < 6; i++) {
            if (scr_boxattr())
                scr_box[set][i] = (unsigned char)scr_acschar(acs_names[i]);
            else if (scr_unicode)
                scr_box[set][i] = pc_to_ascii[pc_box[set][i]];
        }
}

// The image and the driver's tables for a screen of LINES x COLS. False
// after a message when there is no memory for the image.
static bool make_image()
{
    scr_image = (CELL *)malloc(sizeof(CELL) * (size_t)COLS * (size_t)(LINES + 1));
    if (scr_image == nullptr) {
        fputs("Not enough memory\n", stderr);
        return false;
    }
    for (int i = 0; i < COLS * (LINES + 1); i++)
        scr_image[i] = CELL{' ', 0, SC_TERMDEFAULT};
    free(scr_rows);
    scr_rows = (CELL **)malloc(sizeof(CELL *) * (size_t)(LINES + 1));
    if (scr_rows == nullptr) {
        free(scr_image);
        scr_image = nullptr;
        fputs("Not enough memory\n", stderr);
        return false;
    }
    for (int y = 0; y <= LINES; y++)
        scr_rows[y] = scr_image + (size_t)y * (size_t)COLS;
    // Without room for the motion strings they are simply formatted each
    // time; a huge screen does without the table.
    memset(ri_cache, 0, sizeof ri_cache);
    if ((size_t)COLS * (size_t)LINES <= CM_CACHE_CELLS)
        cm_cache = (CapStr *)calloc((size_t)COLS * (size_t)LINES, sizeof(CapStr));
    if (LINES <= CS_CACHE_MAX)
        cs_cache = (CapStr *)calloc((size_t)LINES * (size_t)LINES, sizeof(CapStr));
    // Without room for it the terminal is never left behind: the queue grows.
    shown = (CELL *)malloc(sizeof(CELL) * image_cells());
    // Without room for it, rows that scroll apart from the terminal's own
    // scrolling are drawn whole; one row more serves as a row of blanks.
    prior = (CELL *)malloc(sizeof(CELL) * (image_cells() + (size_t)COLS));
    return true;
}

int scr_open()
{
    if (screen_ready)
        return 0;

    const char *term = getenv("TERM");
    if (term == nullptr) {
        fputs("Environment variable TERM not set\n", stderr);
        return -1;
    }
    use_env(false);
    int r = tgetent(term_entry, term);
    if (r < 0) {
        fputs("No /etc/termcap present!\n", stderr);
        return -1;
    }
    if (r == 0) {
        fprintf(stderr, "No termcap entry for %s\n", term);
        return -1;
    }

    scr_unicode = start_opts.host_charset != OPT_CHARSET_AS_CONFIGURED;
    scr_utf8term = start_opts.term_utf8;
    ScrCaps &c = scr_caps;
    c = ScrCaps{};
    forget_terminal();

    _tptr = cap_area;
    keys_termcap_loaded();
    c.cm = getcap("cm");
    if (c.cm == nullptr) {
        fputs("No cursor motion capability (cm)\n", stderr);
        return -1;
    }
    if (!find_size())
        return -1;
    load_caps(c);
    if (!(c.hs && c.es && c.ts && c.fs))
        use_status = 0;

    int keep = use_attr;
    use_attr = 1;
    scr_setattr(0, SC_TERMDEFAULT);
    use_attr = keep;
    if (c.mr == nullptr || c.ug > 0)
        use_attr = 0;

    choose_box();
    if (!make_image())
        return -1;
    buffered = 1;
    // The terminal is taken to start with the whole screen as its region.
    scr_regbot = LINES - 1;

    scr_putcap(c.is);
    scr_putcap(c.eA);
    scr_putcap(c.ks);
    setcbreak(1);
    screen_ready = 1;
    return 1;
}

template <class T> static void release(T *&p)
{
    free(p);
    p = nullptr;
}

bool scr_close_begin()
{
    if (scr_image == nullptr || !screen_ready)
        return false;
    catch_up();
    scr_paste(0);
    scr_settle();
    setcbreak(0);
    scr_fullregion();
    scr_setattr(0, SC_TERMDEFAULT);
    return true;
}

void scr_close_end()
{
    scr_putcap(scr_caps.ds);
    scr_cursor(1);
    if (dirflush)
        wflush();
    scr_putcap(scr_caps.ke);
    scr_putcap(scr_caps.rs);
    // The screen is given back: everything must reach the terminal, however
    // long it takes (terminal mode asks for its own way of writing again).
    scr_settle();
    nonblock = 0;
    flush_all();
    release(scr_image);
    release(scr_rows);
    release(shown);
    release(prior);
    release(cm_cache);
    release(cs_cache);
    screen_ready = 0;
    buffered = 0;
}
