// The terminal emulator: turns the host's byte stream into operations on the
// terminal window, and the user's keys into the bytes the emulated terminal
// sends. All state lives in one static record, vt_state.
#pragma once

struct WIN;
struct CELL;

// The program's version string; the VT102 answerback sends it too.
inline constexpr const char *Version = "@(#)Velotra V1.71 1995";

// Emulations; `terminal` (status line unit) holds the one in force.
inline constexpr int VT102 = 1;
inline constexpr int MINIX = 2;
inline constexpr int ANSI = 3;
// Beside the three above: a VT220 with the controls today's hosts send
// (xterm's among them); the default of a direct session.
inline constexpr int VT220 = 4;

// Output hook: sends bytes to the host; a length of 0 means up to the terminator.
using vt_output_fn = void (*)(const char *text, int len);
// Keyboard-mode hook: told of (keypad mode, cursor-key mode) changes.
using vt_kbmode_fn = void (*)(int keypad_mode, int cursor_mode);

// CSI_PRIVATE: a control sequence whose first byte was one of < = > ?.
// CSI_INTER: one that has had an intermediate byte (0x20-0x2F).
// G0_SET..G3_SET: the designator of a character set. ESC_INTER (VT220): an
// escape sequence with intermediate bytes, such as ESC SP F. OSC (VT220): an
// operating-system command (window titles), consumed without effect.
enum class VtParse : unsigned char {
    NORMAL, ESCAPE, CSI, CSI_PRIVATE, G0_SET, G1_SET, HASH, DCS, G2_SET, G3_SET, ESC_INTER, OSC, CSI_INTER
};

// Character sets a designator may name.
inline constexpr unsigned char VT_CS_ASCII = 0;
inline constexpr unsigned char VT_CS_DEC = 1;   // DEC special graphics: line drawing

inline constexpr int VT_NPAR = 8;      // parameters kept of one control sequence
inline constexpr int VT_TABCOLS = 160; // columns that can carry a tab stop
inline constexpr int VT_DCSLEN = 16;   // device-control text kept

struct VtState {
    int emulation;             // VT102, MINIX or ANSI
    WIN *window;               // where all output goes
    int def_fg, def_bg;        // colours of SGR 0/39/49 and of a reset
    int wrap_default;          // wrap mode a reset restores; -1: the emulation's own
    bool insert_mode;          // mode 4
    bool newline_mode;         // mode 20: Return sends CR LF
    bool origin_mode;          // private mode 6
    int keypad_mode;           // 1 numeric, 2 application
    int cursor_mode;           // 1 normal, 2 application
    bool local_echo;           // keys sent are shown too
    VtParse state;             // parser state
    int par[VT_NPAR];          // numeric parameters
    int npar;                  // -2 clear before next byte, -1 none started, 0-7 current
    unsigned char sub;         // bit i: parameter i was joined to the one before by ':'
    short top_margin;          // scrolling region, window rows from 0
    short bottom_margin;
    short save_x, save_y;      // saved cursor (ESC 7, ESC s, CSI s)
    unsigned char save_attr, save_color;
    unsigned char tabs[VT_TABCOLS / 8]; // one bit per column
    char dcs_text[VT_DCSLEN + 1];       // text of an ESC P string
    int dcs_count;
    bool dcs_esc;              // ESC seen inside the string
    int erase_code;            // byte sent for the Backspace key (8)
    vt_output_fn output;
    vt_kbmode_fn kbmode;
    int charset;               // VT_PC, VT_UTF8 or VT_CP437 (--charset)
    int utf_need;              // continuation bytes still owed by a UTF-8 sequence
    char32_t utf_cp;           // the code point so far
    char32_t utf_min;          // the least code point a sequence of this length may carry
    // Control sequences as a whole: the byte that opened a private one
    // (< = > ?, or 1 once the sequence went wrong on the way: it is then
    // read to its end and dropped), and the last intermediate byte.
    unsigned char csi_prefix, csi_inter;
    // Character sets: G0-G3, which of G0/G1 is in use (SO/SI), and a single
    // shift (2 or 3, ESC N / ESC O) for the next character only.
    unsigned char gset[4];
    unsigned char gl;
    unsigned char single_shift;
    bool gl_dec;               // the set in use draws lines: text goes through the translation
    // The last character put on the screen (REP), as the cell value and the
    // attribute bits it was drawn with beside the window's.
    int last_char;
    int last_extra;
    bool bracketed_paste;      // VT220: the host asked for ?2004
    bool alt_screen;           // VT220: the alternate screen is shown
};

// The main screen kept while the alternate screen is shown: the terminal
// window's cells as they were, row by row.
struct VtSavedScreen {
    CELL *cells;
    int width, height;
    int capacity;              // cells allocated
};
extern VtSavedScreen vt_main_screen;

// How bytes 128-255 from the host are taken: as characters of their own
// (shown through the screen driver's translation), as UTF-8 (decoded in
// front of the state machine, where 155 is no control), or as the PC
// character set turned into Unicode (only with the screen in scr_unicode).
inline constexpr int VT_PC = 0;
inline constexpr int VT_UTF8 = 1;
inline constexpr int VT_CP437 = 2;

extern VtState vt_state;

// Stores the hooks and the window; the output hook must be set before any byte or key.
void vt_install(vt_output_fn output, vt_kbmode_fn kbmode, WIN *win);
// Initial state for an emulation; wrap < 0 keeps the window's wrap mode.
void vt_init(int emulation, int fg, int bg, int wrap);
// Points the emulator at a new window without a reset; negative colours keep the defaults.
void vt_pinit(WIN *win, int fg, int bg);
// Changes the erase code and local echo; a negative argument leaves that setting.
void vt_set(int erase_code, int local_echo);
// Sends bytes to the host, echoing them locally when local echo is on.
void vt_termout(const char *text, int len);
// Sends one key: codes 0-255 are bytes, 256 and up the special keys.
void vt_send(int key);
// Feeds one byte (0-255) from the host to the emulator.
void vt_out(int ch);
// Feeds len bytes from the host: the same as vt_out for each of them.
void vt_outs(const char *buf, int len);
