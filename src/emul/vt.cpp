// The output interpreter: one byte at a time from the host, turned into
// window operations on the terminal window. Control bytes and the final
// bytes of control sequences are looked up in tables of small handlers, so
// every byte costs a table index and a call; nothing here allocates or waits.
// This part holds the state, the parser and the tables it dispatches on;
// the handlers live in the other parts (see vt_int.h).
#include "emul/vt_int.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

VtState vt_state = {
    VT102, nullptr, WHITE, BLACK, -1, false, false, false, 1, 1, false,
    VtParse::NORMAL, {}, -2, 0, 0, 0,
    0, 0, ATTR_NORMAL, scr_colorbyte(0x70), {}, {}, 0, false, 8, nullptr, nullptr, VT_PC, 0, 0, 0,
    0, 0, {}, 0, 0, false, 0, 0, false, false,
};

VtSavedScreen vt_main_screen = {};

namespace emu {

using CsiFn = void (*)(WIN *);

struct CsiTable {
    CsiFn fn[128];
    constexpr CsiTable() : fn{}
    {
        fn[(unsigned char)'A'] = csi_cuu;
        fn[(unsigned char)'B'] = csi_cud;
        fn[(unsigned char)'C'] = csi_cuf;
        fn[(unsigned char)'D'] = csi_cub;
        fn[(unsigned char)'H'] = csi_cup;
        fn[(unsigned char)'f'] = csi_cup;
        fn[(unsigned char)'J'] = csi_ed;
        fn[(unsigned char)'K'] = csi_el;
        fn[(unsigned char)'L'] = csi_il;
        fn[(unsigned char)'M'] = csi_dl;
        fn[(unsigned char)'P'] = csi_dch;
        fn[(unsigned char)'@'] = csi_ich;
        fn[(unsigned char)'c'] = csi_da;
        fn[(unsigned char)'g'] = csi_tbc;
        fn[(unsigned char)'h'] = csi_sm;
        fn[(unsigned char)'l'] = csi_rm;
        fn[(unsigned char)'m'] = csi_sgr;
        fn[(unsigned char)'n'] = csi_dsr;
        fn[(unsigned char)'r'] = csi_stbm;
        fn[(unsigned char)'s'] = csi_scp;
        fn[(unsigned char)'u'] = csi_rcp;
        fn[(unsigned char)'x'] = csi_decreqtparm;
    }
};
constexpr CsiTable csi_table;

// The VT220's: the same and what it adds or answers otherwise.
struct Csi220Table {
    CsiFn fn[128];
    constexpr Csi220Table() : fn{}
    {
        for (int i = 0; i < 128; i++) fn[i] = csi_table.fn[i];
        fn[(unsigned char)'X'] = csi_ech;
        fn[(unsigned char)'G'] = csi_cha;
        fn[(unsigned char)'`'] = csi_cha;
        fn[(unsigned char)'d'] = csi_vpa;
        fn[(unsigned char)'b'] = csi_rep;
        fn[(unsigned char)'S'] = csi_su;
        fn[(unsigned char)'T'] = csi_sd;
        fn[(unsigned char)'E'] = csi_cnl;
        fn[(unsigned char)'F'] = csi_cpl;
        fn[(unsigned char)'c'] = csi_da220;
    }
};
constexpr Csi220Table csi220_table;

inline void sequence_done()
{
    V.state = VtParse::NORMAL;
    V.npar = -2;
}

// ESC [ or 155: a new control sequence. Parameters already read stay (an
// interrupted sequence's parameter counts for the next one).
void csi_enter()
{
    V.state = VtParse::CSI;
    V.csi_prefix = 0;
    V.csi_inter = 0;
}
// The final byte of a control sequence with a private prefix or an
// intermediate byte: DEC private modes and the soft reset; the rest is
// dropped.
void csi_other_final(int c)
{
    if (V.csi_prefix == '?' && V.csi_inter == 0 && (c == 'h' || c == 'l')) {
        int n = V.npar < 0 ? 0 : nstored();
        for (int i = 0; i < n; i++) private_mode(V.par[i], c == 'h');
    } else if (V.emulation == VT220 && V.csi_prefix == 0 && V.csi_inter == '!' && c == 'p') {
        csi_decstr(V.window);
    }
}

// A control sequence is read whole: parameter bytes (0x30-0x3F), then
// intermediate bytes (0x20-0x2F), then a final byte (0x40-0x7E), whatever
// the host meant by them; what is not understood has no effect and nothing
// of it is shown. Any other byte ends the sequence without effect.
void csi_byte(int c)
{
    if (c >= '0' && c <= '9') {
        if (V.npar >= VT_NPAR) return;  // a ninth parameter or later
        if (V.npar < 0) V.npar = 0;
        int &p = V.par[V.npar];
        p = p * 10 + (c - '0');
        if (p > PAR_MAX) p = PAR_MAX;
        return;
    }
    if (c == ';') {
        if (V.npar >= 0 && V.npar < VT_NPAR) V.npar++;
        return;
    }
    if (c >= 0x40 && c <= 0x7E) {
        if (!V.csi_prefix) {
            if (CsiFn f = (V.emulation == VT220 ? csi220_table.fn : csi_table.fn)[c]) f(V.window);
        } else {
            csi_other_final(c);
        }
        sequence_done();
        return;
    }
    // ':' joins the arguments of a rendition (38:5:208) to it; it never
    // ends the sequence. An empty argument counts as 0.
    if (c == ':') {
        if (V.npar < 0) V.npar = 0;
        if (V.npar < VT_NPAR) {
            V.npar++;
            if (V.npar < VT_NPAR) V.sub |= (unsigned char)(1u << V.npar);
        }
        return;
    }
    if (c >= '<' && c <= '?') {
        // A private sequence opens with one of these; anywhere else they
        // spoil the sequence.
        if (V.npar == -1 && V.csi_prefix == 0) {
            V.csi_prefix = (unsigned char)c;
            V.state = VtParse::CSI_PRIVATE;
        } else {
            V.csi_prefix = CSI_SPOILT;
        }
        return;
    }
    if (c >= 0x20 && c <= 0x2F) {
        V.csi_inter = (unsigned char)c;
        V.state = VtParse::CSI_INTER;
        return;
    }
    sequence_done();
}

// After an intermediate byte only more of them and the final byte belong
// to the sequence.
void csi_inter_byte(int c)
{
    if (c >= 0x20 && c <= 0x2F) {
        V.csi_inter = (unsigned char)c;
        return;
    }
    if (c >= 0x30 && c <= 0x3F) {
        V.csi_prefix = CSI_SPOILT;
        return;
    }
    if (c >= 0x40 && c <= 0x7E) csi_other_final(c);
    sequence_done();
}

// An escape sequence with intermediate bytes (ESC SP F, ESC % G): read to
// its final byte and dropped.
void esc_inter_byte(int c)
{
    if (c >= 0x20 && c <= 0x2F) return;
    V.state = VtParse::NORMAL;
}

// An operating-system command (ESC ] ... BEL or ESC \): window titles and
// colour queries, none of which a window here has. Its text is dropped.
void osc_byte(int c)
{
    if (c == 27) {
        V.dcs_esc = true;
        return;
    }
    if (V.dcs_esc || c == 7) {
        V.dcs_esc = false;
        V.state = VtParse::NORMAL;
    }
}

void escape_byte(int c)
{
    WIN *w = V.window;
    V.state = VtParse::NORMAL;
    switch (c) {
    case '[': csi_enter(); break;
    case '(': V.state = VtParse::G0_SET; break;
    case ')': V.state = VtParse::G1_SET; break;
    case '*': V.state = VtParse::G2_SET; break;
    case '+': V.state = VtParse::G3_SET; break;
    case 'N': V.single_shift = 2; break;
    case 'O': V.single_shift = 3; break;
    case '#': V.state = VtParse::HASH; break;
    case 'P': dcs_start(); break;
    case 'D': do_index(); break;
    case 'M': do_reverse_index(); break;
    case 'E': wputs(w, "\r\n"); break;
    case '7':
    case 's': save_cursor(); break;
    case '8':
    case 'u': restore_cursor(); break;
    case '=': V.keypad_mode = 2; kbmode_changed(); break;
    case '>': V.keypad_mode = 1; kbmode_changed(); break;
    case 'Z':
        reply(V.emulation == VT220 ? VT220_DA : V.emulation == VT102 ? "\033[?1;0c" : "\033[?c");
        break;
    case 'c': do_reset(); break;
    case 'H': {
        int x = tabcol(w->cur_x);
        V.tabs[x >> 3] |= (unsigned char)(1u << (x & 7));
        break;
    }
    default:
        if (V.emulation == VT220) {
            if (c == ']') {
                V.dcs_esc = false;
                V.state = VtParse::OSC;
            } else if (c >= 0x20 && c <= 0x2F) {
                V.state = VtParse::ESC_INTER;
            }
        }
        break;
    }
}

void normal_byte(int c)
{
    if (c >= 128 && c < 256 && V.charset == VT_CP437) c = cp437_unicode[c - 128];
    put_char(c);
}

// ---- control bytes, acted on in every state ----

// Returns true when the byte was consumed.
using CtlFn = bool (*)(int);

bool ctl_enq(int)
{
    if (V.emulation != VT102) return false;
    reply(Version);
    return true;
}

bool ctl_wputc(int c)
{
    wputc(V.window, c);
    return true;
}

bool ctl_ht(int)
{
    do_tab();
    return true;
}

bool ctl_vt(int)
{
    WIN *w = V.window;
    if (w->cur_y > 0) wlocate(w, w->cur_x, w->cur_y - 1);
    return true;
}

bool ctl_ff(int)
{
    winclr(V.window);
    wlocate(V.window, 0, 0);
    return true;
}

// SO and SI: G1 or G0 becomes the set in use.
bool ctl_shift(int c)
{
    V.gl = c == 14 ? 1 : 0;
    charsets_changed();
    return true;
}

// BEL ends an operating-system command without ringing.
bool ctl_bel(int c)
{
    if (V.state == VtParse::OSC) {
        osc_byte(c);
        return true;
    }
    return ctl_wputc(c);
}

bool ctl_cancel(int)
{
    V.state = VtParse::NORMAL;
    return true;
}

bool ctl_esc(int c)
{
    if (V.state == VtParse::DCS) {
        dcs_byte(c);
        return true;
    }
    if (V.state == VtParse::OSC) {
        osc_byte(c);
        return true;
    }
    V.state = VtParse::ESCAPE;
    return true;
}

bool ctl_csi(int)
{
    csi_enter();
    return true;
}

struct CtlTable {
    CtlFn fn[256];
    constexpr CtlTable() : fn{}
    {
        fn[5] = ctl_enq;
        fn[7] = ctl_bel;
        fn[8] = ctl_wputc;
        fn[9] = ctl_ht;
        fn[10] = ctl_wputc;
        fn[11] = ctl_vt;
        fn[12] = ctl_ff;
        fn[13] = ctl_wputc;
        fn[14] = ctl_shift;
        fn[15] = ctl_shift;
        fn[24] = ctl_cancel;
        fn[26] = ctl_cancel;
        fn[27] = ctl_esc;
        fn[155] = ctl_csi;
    }
};
constexpr CtlTable ctl_table;

// Bytes that are text of the PC character set: no control of the table,
// and not NUL (which is dropped).
struct PcText {
    bool text[256];
    constexpr PcText() : text{}
    {
        for (int c = 1; c < 256; c++) text[c] = !ctl_table.fn[c];
    }
};
constexpr PcText pc_text;

constexpr bool ascii_is_pc_text()
{
    for (int c = 0x20; c < 0x7F; c++)
        if (!pc_text.text[c])
            return false;
    return true;
}
static_assert(ascii_is_pc_text(), "the text scan takes printable ASCII as text in every set");

// The end of the run of printable ASCII (0x20-0x7E) that starts at p,
// sixteen bytes at a time where the processor can.
inline const unsigned char *ascii_end(const unsigned char *p, const unsigned char *end)
{
#if defined(__SSE2__)
    const __m128i below = _mm_set1_epi8(0x1F), above = _mm_set1_epi8(0x7F);
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        // Signed compares: bytes from 0x80 up are negative, so not text.
        __m128i text = _mm_and_si128(_mm_cmpgt_epi8(v, below), _mm_cmplt_epi8(v, above));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(text));
        if (mask != 0xFFFF)
            return p + __builtin_ctz(~mask);
        p += 16;
    }
#endif
    while (p < end && *p >= 0x20 && *p < 0x7F)
        p++;
    return p;
}

void clear_pending_params()
{
    if (V.npar == -2) {
        V.npar = -1;
        V.sub = 0;
        std::memset(V.par, 0, sizeof V.par);
    }
}

// One character in the parser state in force: a byte, or a code point
// decoded from UTF-8 (which no state takes for a control).
void state_char(int c)
{
    switch (V.state) {
    case VtParse::NORMAL: normal_byte(c); break;
    case VtParse::ESCAPE: escape_byte(c); break;
    case VtParse::CSI:
    case VtParse::CSI_PRIVATE: csi_byte(c); break;
    case VtParse::CSI_INTER: csi_inter_byte(c); break;
    case VtParse::G0_SET: designate(0, c); break;
    case VtParse::G1_SET: designate(1, c); break;
    case VtParse::G2_SET: designate(2, c); break;
    case VtParse::G3_SET: designate(3, c); break;
    case VtParse::ESC_INTER: esc_inter_byte(c); break;
    case VtParse::OSC: osc_byte(c); break;
    case VtParse::HASH:
        V.state = VtParse::NORMAL;
        if (c == '8') alignment_fill();
        break;
    case VtParse::DCS: dcs_byte(c); break;
    }
}

constexpr char32_t REPLACEMENT = 0xFFFD;

void code_point(char32_t cp)
{
    clear_pending_params();
    state_char((int)cp);
}

// Byte c (128 or more, or one that cuts a sequence short) through the UTF-8
// decoder. Returns true when the byte was taken; false when it is to be
// handled as itself after a cut-short sequence was shown as U+FFFD.
bool utf8_byte(int c)
{
    if (V.utf_need > 0) {
        if ((c & 0xC0) == 0x80) {
            V.utf_cp = (V.utf_cp << 6) | (char32_t)(c & 0x3F);
            if (--V.utf_need > 0) return true;
            char32_t cp = V.utf_cp;
            // Overlong forms, surrogates and what lies past Unicode are
            // malformed; the C1 controls are no controls here, and would be
            // on the user's terminal.
            if (cp < V.utf_min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF || cp < 0xA0) cp = REPLACEMENT;
            code_point(cp);
            return true;
        }
        V.utf_need = 0;
        code_point(REPLACEMENT);
        if (c < 0x80) return false;
    }
    if (c >= 0xC2 && c <= 0xDF) {
        V.utf_need = 1;
        V.utf_cp = (char32_t)(c & 0x1F);
        V.utf_min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        V.utf_need = 2;
        V.utf_cp = (char32_t)(c & 0x0F);
        V.utf_min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        V.utf_need = 3;
        V.utf_cp = (char32_t)(c & 0x07);
        V.utf_min = 0x10000;
    } else {
        // A continuation byte on its own, or a byte that starts no sequence.
        code_point(REPLACEMENT);
    }
    return true;
}

}  // namespace emu

using namespace emu;

void vt_out(int ch)
{
    int c = ch & 0xff;
    if (c == 0) return;
    if (!V.window) return;
    if (V.charset == VT_UTF8 && (c >= 0x80 || V.utf_need > 0) && utf8_byte(c)) return;
    clear_pending_params();
    if (CtlFn f = ctl_table.fn[c]; f && f(c)) return;
    state_char(c);
}

namespace {

// The parameters of a control sequence from p on, digits and ";" as
// csi_byte takes them one by one, and the final byte after them: the
// colour changes and erases of busy output go through here whole. Stops
// at anything else (a ":", a private or intermediate byte, a control, the
// end of the read) with the state as csi_byte would have left it, for the
// byte-at-a-time path to go on from. Returns where it stopped.
const unsigned char *csi_params(const unsigned char *p, const unsigned char *end)
{
    int n = V.npar, v = n < VT_NPAR ? V.par[n < 0 ? 0 : n] : 0;
    for (; p < end; p++) {
        unsigned c = *p;
        if (c - '0' <= 9u) {
            if (n >= VT_NPAR) continue;  // a ninth parameter or later
            if (n < 0) n = 0;
            v = v * 10 + (int)(c - '0');
            if (v > PAR_MAX) v = PAR_MAX;
        } else if (c == ';') {
            if (n >= 0 && n < VT_NPAR) {
                V.par[n] = v;
                n++;
                v = n < VT_NPAR ? V.par[n] : 0;
            }
        } else {
            break;
        }
    }
    if (n >= 0 && n < VT_NPAR) V.par[n] = v;
    V.npar = n;
    static_assert(csi_table.fn['m'] == csi_sgr && csi220_table.fn['m'] == csi_sgr,
                  "a rendition has one handler in every emulation");
    if (p < end && *p == 'm' && !V.csi_prefix) {
        // A rendition, the commonest of all, straight to its handler.
        csi_sgr(V.window);
        sequence_done();
        return p + 1;
    }
    if (p < end && *p >= 0x40 && *p <= 0x7E) csi_byte(*p++);
    return p;
}

// Complete UTF-8 characters of one cell each, and ASCII text among them,
// from p on go to the window as one run; what else comes (a control, a wide
// or combining character, a malformed or unfinished sequence) is left to
// vt_out. Returns where the run ended.
const unsigned char *utf8_run(const unsigned char *p, const unsigned char *end)
{
    char32_t run[256];
    int k = 0;
    while (p < end && k < 256) {
        unsigned c = *p;
        if (c >= 0x20 && c < 0x7F) {
            run[k++] = c;
            p++;
            continue;
        }
        int len;
        char32_t cp, min;
        if (c >= 0xC2 && c <= 0xDF)
            len = 2, cp = c & 0x1F, min = 0x80;
        else if (c >= 0xE0 && c <= 0xEF)
            len = 3, cp = c & 0x0F, min = 0x800;
        else if (c >= 0xF0 && c <= 0xF4)
            len = 4, cp = c & 0x07, min = 0x10000;
        else
            break;
        if (end - p < len) break;
        int i = 1;
        for (; i < len && (p[i] & 0xC0) == 0x80; i++) cp = (cp << 6) | (p[i] & 0x3F);
        if (i < len || cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF || cp < 0xA0) break;
        if (cp >= 0x300 && scr_width(cp) != 1) break;
        run[k++] = cp;
        p += len;
    }
    if (k > 0) {
        wputrunu(V.window, run, k);
        V.last_char = (int)run[k - 1];
        V.last_extra = 0;
    }
    return p;
}

}  // namespace

void vt_outs(const char *buf, int len)
{
    const unsigned char *p = (const unsigned char *)buf, *end = p + len;
    while (p < end) {
        // Text in the normal state goes to the window as a run: the same as
        // one vt_out per byte, at a fraction of the cost.
        if (V.state == VtParse::NORMAL && !V.insert_mode && V.window && V.utf_need == 0 && !V.gl_dec &&
            !V.single_shift) {
            const unsigned char *q = ascii_end(p, end);
            if (V.charset == VT_PC)
                while (q < end && pc_text.text[*q])
                    q = ascii_end(q + 1, end);
            if (q > p) {
                wputrun(V.window, p, (int)(q - p));
                V.last_char = q[-1];
                V.last_extra = 0;
                p = q;
                continue;
            }
            if (V.charset == VT_UTF8 && *p >= 0x80) {
                q = utf8_run(p, end);
                if (q > p) {
                    p = q;
                    continue;
                }
            }
            if (*p == 0x1B && end - p >= 2 && p[1] == '[') {
                // A control sequence starts (ESC, then "[" in the escape
                // state), as vt_out would take the two bytes.
                clear_pending_params();
                csi_enter();
                p = csi_params(p + 2, end);
                continue;
            }
        } else if ((V.state == VtParse::CSI || V.state == VtParse::CSI_PRIVATE) && V.window && V.utf_need == 0 &&
                   ((*p >= '0' && *p <= '9') || *p == ';')) {
            // The parameters of a control sequence (colour changes come
            // thick in some output): digits and separators are no controls
            // and never leave the state, so they go straight to the parser,
            // and so does the final byte, which no state takes for a control.
            clear_pending_params();
            p = csi_params(p, end);
            continue;
        }
        vt_out(*p++);
    }
}
