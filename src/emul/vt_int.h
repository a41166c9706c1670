// The emulator's own header, shared by its parts and by nothing else: the
// constants of the parser, the small helpers every part calls on the text
// path, and the functions the parts call in each other.
//
//   vt.cpp        the state, the parser (escape and control sequences, the
//                 UTF-8 decoder) and the tables of handlers it dispatches on
//   vt_ctl.cpp    control functions: cursor, erase, scroll, margins, tab
//                 stops, modes, resets, device control strings, replies
//   vt_text.cpp   character sets, the line-drawing translation, rendition
//   vt_keys.cpp   set-up from outside, local echo and the keys sent
#pragma once

#include "emul/vt.h"

#include "base/options.h"
#include "keys/wkeys.h"
#include "window/window.h"

#include <cstdlib>
#include <cstring>

namespace emu {

inline VtState &V = vt_state;

// Parameters are saturated here: larger values mean nothing to any function
// and would overflow an int after enough digits.
inline constexpr int PAR_MAX = 99999;

// The prefix of a control sequence that went wrong on the way: it is read
// to its end and dropped.
inline constexpr unsigned char CSI_SPOILT = 1;

// What a VT220 answers to DA and ESC Z: a level 2 terminal with colours.
inline constexpr const char *VT220_DA = "\033[?62;22c";

inline void reply(const char *s)
{
    if (V.output) V.output(s, 0);
}

inline void kbmode_changed()
{
    if (V.kbmode) V.kbmode(V.keypad_mode, V.cursor_mode);
}

inline unsigned char color_byte(int fg, int bg)
{
    return (unsigned char)(((fg & 15) << 4) | (bg & 15));
}

inline int tabcol(int x)
{
    return x >= VT_TABCOLS ? VT_TABCOLS - 1 : x;
}

// Number of stored parameters; a sequence without any counts as one 0.
inline int nstored()
{
    if (V.npar < 0) return 1;
    return V.npar >= VT_NPAR ? VT_NPAR : V.npar + 1;
}

inline int count_n()
{
    return V.par[0] ? V.par[0] : 1;
}

inline void charsets_changed()
{
    V.gl_dec = V.gset[V.gl] == VT_CS_DEC;
}

int line_char(int c, int *extra);

// Puts character c into the window as text: through the line-drawing
// translation when the set in use (or a single shift) asks for it.
inline void put_char(int c)
{
    WIN *w = V.window;
    V.last_char = c;
    if (!V.gl_dec && !V.single_shift) {
        V.last_extra = 0;
        if (V.insert_mode)
            winsputc(w, c, 1);
        else
            wputc(w, c);
        return;
    }
    int extra = 0;
    int set = V.single_shift ? V.gset[V.single_shift] : V.gset[V.gl];
    V.single_shift = 0;
    if (set == VT_CS_DEC && c >= 0x5F && c <= 0x7E) c = line_char(c, &extra);
    V.last_char = c;
    V.last_extra = extra;
    signed char attr = w->attr;
    w->attr = (signed char)(attr | extra);
    if (V.insert_mode)
        winsputc(w, c, 1);
    else
        wputc(w, c);
    w->attr = attr;
}

// vt_ctl.cpp
void set_wrap(WIN *w, int on);
void set_margins(int top, int bottom);
void whole_region();
void tab_stops_init();
void save_cursor();
void restore_cursor();
void do_tab();
void do_index();
void do_reverse_index();
void do_reset();
void alignment_fill();
void dcs_byte(int c);
void dcs_start();
void private_mode(int mode, bool on);
void alt_enter();
void alt_leave();
void set_paste(bool on);

// The final bytes of control sequences (vt_ctl.cpp, SGR in vt_text.cpp).
void csi_cuu(WIN *w);
void csi_cud(WIN *w);
void csi_cuf(WIN *w);
void csi_cub(WIN *w);
void csi_cup(WIN *w);
void csi_ed(WIN *w);
void csi_el(WIN *w);
void csi_il(WIN *w);
void csi_dl(WIN *w);
void csi_dch(WIN *w);
void csi_ich(WIN *w);
void csi_da(WIN *w);
void csi_tbc(WIN *w);
void csi_sm(WIN *w);
void csi_rm(WIN *w);
void csi_sgr(WIN *w);
void csi_dsr(WIN *w);
void csi_stbm(WIN *w);
void csi_scp(WIN *w);
void csi_rcp(WIN *w);
void csi_decreqtparm(WIN *w);
void csi_ech(WIN *w);
void csi_cha(WIN *w);
void csi_vpa(WIN *w);
void csi_cnl(WIN *w);
void csi_cpl(WIN *w);
void csi_rep(WIN *w);
void csi_su(WIN *w);
void csi_sd(WIN *w);
void csi_decstr(WIN *w);
void csi_da220(WIN *w);

// vt_text.cpp
void charsets_init();
void designate(int g, int c);

}  // namespace emu
