// The emulator's set-up and keys: installing it, resets from outside, local
// echo, and the bytes each emulation sends for the user's keys.
#include "emul/vt_int.h"

using namespace emu;

void vt_install(vt_output_fn output, vt_kbmode_fn kbmode, WIN *win)
{
    V.output = output;
    V.kbmode = kbmode;
    V.window = win;
}

void vt_init(int emulation, int fg, int bg, int wrap)
{
    WIN *w = V.window;
    V.emulation = emulation;
    if (emulation == ANSI) {
        V.def_fg = WHITE;
        V.def_bg = BLACK;
    } else {
        V.def_fg = fg;
        V.def_bg = bg;
    }
    if (wrap >= 0) {
        V.wrap_default = wrap;
        if (w) set_wrap(w, wrap);
    }
    V.charset = start_opts.host_charset == OPT_CHARSET_UTF8    ? VT_UTF8
                : start_opts.host_charset == OPT_CHARSET_CP437 ? VT_CP437
                                                               : VT_PC;
    V.insert_mode = V.newline_mode = V.origin_mode = false;
    if (w) whole_region();
    V.keypad_mode = 1;
    V.cursor_mode = 1;
    V.local_echo = false;
    tab_stops_init();
    charsets_init();
    V.last_char = 0;
    set_paste(false);
    if (w) alt_leave();
    V.npar = -2;
    V.state = VtParse::NORMAL;
    if (V.kbmode) V.kbmode(1, 1);
    if (w) w->color = (signed char)color_byte(V.def_fg, V.def_bg);
}

void vt_pinit(WIN *win, int fg, int bg)
{
    V.window = win;
    if (fg >= 0) V.def_fg = fg;
    if (bg >= 0) V.def_bg = bg;
    if (!win) return;
    whole_region();
    win->color = (signed char)color_byte(V.def_fg, V.def_bg);
    // A window made again while the alternate screen is shown keeps its
    // history out of it too.
    win->hist_off = V.alt_screen ? 1 : 0;
}

void vt_set(int erase_code, int local_echo)
{
    if (erase_code >= 0) V.erase_code = erase_code;
    if (local_echo >= 0) V.local_echo = local_echo != 0;
}

void vt_termout(const char *text, int len)
{
    if (V.local_echo) {
        for (int i = 0; len == 0 || i < len; i++) {
            unsigned char c = (unsigned char)text[i];
            if (c == 0) break;
            vt_out(c);
            if (c == '\r') vt_out('\n');
        }
        wflush();
    }
    if (V.output) V.output(text, len);
}

namespace {

struct VtKey {
    int code;
    const char *vt102;      // cursor-key mode 1
    const char *vt102_app;  // cursor-key mode 2
    const char *other;      // MINIX and ANSI
    const char *vt220;      // VT220 editing and function keys; its cursor keys go by mode as VT102's
};

// Each string follows an ESC.
constexpr VtKey vt_keys[] = {
    {K_F1, "OP", "OP", "OP", "OP"},
    {K_F2, "OQ", "OQ", "OQ", "OQ"},
    {K_F3, "OR", "OR", "OR", "OR"},
    {K_F4, "OS", "OS", "OS", "OS"},
    {K_F5, "[16~", "[16~", "OT", "[15~"},
    {K_F6, "[17~", "[17~", "OU", "[17~"},
    {K_F7, "[18~", "[18~", "OV", "[18~"},
    {K_F8, "[19~", "[19~", "OW", "[19~"},
    {K_F9, "[20~", "[20~", "OX", "[20~"},
    {K_F10, "[21~", "[21~", "OY", "[21~"},
    {K_F11, "[23~", "[23~", "OY", "[23~"},
    {K_F12, "[24~", "[24~", "OY", "[24~"},
    {K_HOME, "[1~", "[1~", "[H", "[1~"},
    {K_PGUP, "[6~", "[6~", "[V", "[5~"},
    {K_UP, "[A", "OA", "[A", nullptr},
    {K_LT, "[D", "OD", "[D", nullptr},
    {K_RT, "[C", "OC", "[C", nullptr},
    {K_DN, "[B", "OB", "[B", nullptr},
    {K_END, "[4~", "[4~", "[Y", "[4~"},
    {K_PGDN, "[5~", "[5~", "[U", "[6~"},
    {K_INS, "[2~", "[2~", "[@", "[2~"},
    {K_DEL, "[3~", "[3~", "\177", "[3~"},
    {0, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

void vt_send(int key)
{
    if (key < 0) return;
    if (key < 256) {
        char buf[3] = {0, 0, 0};
        int n = 1;
        buf[0] = (char)(key == 8 ? V.erase_code : key);
        if (key == 13 && V.newline_mode) buf[n++] = '\n';
        vt_termout(buf, n);
        return;
    }
    // The terminal's paste marks go on to a host that asked for them; pasted
    // text reaches any other unmarked.
    if (key == K_PASTE_BEGIN || key == K_PASTE_END) {
        if (V.bracketed_paste) vt_termout(key == K_PASTE_BEGIN ? "\033[200~" : "\033[201~", 6);
        return;
    }
    for (const VtKey *k = vt_keys; k->code; k++) {
        if (k->code != key) continue;
        const char *s;
        if (V.emulation == VT220 && k->vt220)
            s = k->vt220;
        else if (V.emulation == VT102 || V.emulation == VT220)
            s = V.cursor_mode == 1 ? k->vt102 : k->vt102_app;
        else
            s = k->other;
        vt_termout("\033", 1);
        vt_termout(s, (int)std::strlen(s));
        return;
    }
}
