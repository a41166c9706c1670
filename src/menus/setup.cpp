// The setup menus of -s. Every menu is a window of fixed size and place with
// one lettered row per setting; a letter edits its setting in place, Return
// or Esc closes the menu. Everything edited here is marked changed so that a
// save writes it.
#include "menus/setup.h"

#include "menus/commparms.h"
#include "config/macros.h"
#include "config/params.h"
#include "config/userfile.h"
#include "base/options.h"
#include "base/session.h"
#include "base/util.h"
#include "emul/vt.h"
#include "keys/wkeys.h"
#include "serial/inputwait.h"
#include "base/privs.h"
#include "window/dialogs.h"
#include "window/window.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Indexed by colour number 0 to 7. Items E to J of the screen menu show these names and also store
// them as the parameter's text, so the order and the spelling both matter.
constexpr const char *colour_names[8] = {"BLACK", "RED",     "GREEN", "YELLOW",
                                         "BLUE",  "MAGENTA", "CYAN",  "WHITE"};

// Set once the keyboard has reported end of input: menus then close instead
// of waiting for keys that will never come.
bool keyboard_gone = false;

// History size the terminal window is (or will be) made with in this run,
// taken when the setup menu starts (-1 until then): the terminal window does
// not exist yet then, so num_hist_lines has not been derived from the
// configuration.
int hist_in_force = -1;

// Turns a history setting into a line count between 0 and 5000: "-3" gives 0, "9000" gives 5000,
// and text without a leading number gives 0 because atoi does.
int bounded_hist(const char *v)
{
    int n = std::atoi(v);
    return n < 0 ? 0 : n > 5000 ? 5000 : n;
}

// Reads the menu colours at the time of the call, so a window opened after items E or F of the
// screen menu already has the new ones. The result may be null, and callers must test it before
// drawing.
WIN *menu_window(int l, int t, int r, int b, int border = BORDER_DOUBLE)
{
    return wopen(l, t, r, b, border, dialog_attr, menu_fg, menu_bg, 0, 0, 1);
}

// The access rule shared by edit_record, set_parm and the colour items: a parameter flagged
// PRIVATE may be changed only when the real user id is 0. The refusal is reported here, so callers
// just stop without a message of their own.
bool may_change(unsigned flags)
{
    if ((flags & PRIVATE) && real_uid != 0) {
        werror("%s", "You are not allowed to change this parameter");
        return false;
    }
    return true;
}

// Writes text at (x, y) of w and blanks the rest of the row, so that a
// shorter value leaves nothing of the longer one behind.
void put_row(WIN *w, int x, int y, const char *fmt, const char *v1, const char *v2 = nullptr)
{
    wlocate(w, x, y);
    if (v2)
        wprintf(w, fmt, v1, v2);
    else
        wprintf(w, fmt, v1);
    wclreol(w);
}

// Gives the new state of a Yes/No text, judged by its first letter alone: "No " gives 1, which
// yesno turns into "Yes", while "Yes" or anything else gives 0 and so "No ".
char toggled(const char *v) { return v[0] == 'N'; }

} // namespace

// ---- Shared editing helpers ----

namespace {
// Edits the value of a parameter or macro record in place; a visit counts as
// a change at both levels, whatever the user typed.
template <class Rec> int edit_record(WIN *w, int x, int y, Rec *rec, int width, int limit)
{
    if (!may_change(rec->flags))
        return -2;
    // A limit larger than the record's own buffer is cut down to it, so one template serves both
    // parameters and macros, whose values may differ in size.
    if (limit > static_cast<int>(sizeof rec->value))
        limit = static_cast<int>(sizeof rec->value);
    wlocate(w, x, y);
    int r = wgets(w, rec->value, width, limit);
    // Set after the edit whatever wgets returned, so a visit left with Esc is saved as well. Only
    // the refusal above, which returns -2, leaves the flags as they were.
    rec->flags |= GLOBAL_CHANGED | USER_CHANGED;
    return r;
}
} // namespace

int edit_parm(WIN *w, int x, int y, pars *p, int width, int limit)
{
    return edit_record(w, x, y, p, width, limit);
}

int edit_macro(WIN *w, int x, int y, macs *m, int width, int limit)
{
    return edit_record(w, x, y, m, width, limit);
}

int set_parm(pars *p, const char *text)
{
    if (!may_change(p->flags))
        return -1;
    // Text longer than PARM_LEN allows is cut without notice, and the result is still 0.
    strlcopy(p->value, text, PARM_LEN);
    mark_changed(p);
    return 0;
}

void mark_changed(pars *p) { p->flags |= GLOBAL_CHANGED | USER_CHANGED; }

// Both results are three characters wide, so writing "No " over "Yes" leaves no stray "s" on the
// screen.
const char *yesno(int flag) { return flag ? "Yes" : "No "; }

int get_choice()
{
    int c = getch();
    // End of input is reported as 10, the code that closes a menu, so nested menus close one after
    // another. The flag lets loops that treat 10 as "next field", and the closing checks of the
    // screen menu, tell this apart from a real Return.
    if (c < 0) {
        keyboard_gone = true;
        return 10;
    }
    // Raises a to z only: 'a' is 97 and becomes 65, 'A'. Menus can therefore compare against
    // capitals alone.
    if (c >= 'a' && c <= 'z')
        c -= 32;
    if (c == 13 || c == 10 || c == 27)
        return 10;
    return c;
}

// The caller owns first and sets it to true again when the prompt has to be rewritten. Prompt and
// position must stay the same between calls, since later calls work out the cursor column from
// them.
int choose_setting(WIN *w, int x, int y, const char *prompt, bool &first)
{
    if (first) {
        wlocate(w, x, y);
        wputs(w, prompt);
        wclreol(w);
        first = false;
    } else {
        // The prompt is already on the screen, so only the column behind it is needed: the 22
        // characters of "Change which setting? " at x = 4 put the cursor in column 26.
        wlocate(w, x + static_cast<int>(std::strlen(prompt)), y);
    }
    return get_choice();
}

// ---- Filenames and paths ----

void menu_paths()
{
    // The position in this table is both the screen row and the letter's distance from 'A', so a
    // new row must keep letters and order in step, and the loops and key range below must grow
    // with it.
    static constexpr struct {
        const char *fmt;
        int idx;
    } rows[] = {
        {" A - Download directory : %.44s", PI_DOWNDIR}, {" B -   Upload directory : %.44s", PI_UPDIR},
        {" C -   Script directory : %.44s", PI_SCRIPTDIR}, {" D -     Script program : %.44s", PI_SCRIPTPROG},
        {" E -     Kermit program : %.44s", PI_KERMIT},
    };
    WIN *w = menu_window(5, 5, 75, 11);
    if (!w)
        return;
    for (int i = 0; i < 5; i++)
        put_row(w, 0, i, rows[i].fmt, mpars[rows[i].idx].value);
    wredraw(w, 1);
    bool prompt = true;
    for (;;) {
        int c = choose_setting(w, 4, 7, "Change which setting? ", prompt);
        if (c == 10)
            break;
        if (c < 'A' || c > 'E')
            continue;
        int i = c - 'A';
        // Column 26 is the length of the label up to its value, so the field opens exactly over
        // the shown text. The row is drawn again afterwards because it shows at most 44 characters
        // of a value that can be longer.
        edit_parm(w, 26, i, &mpars[rows[i].idx], 64, 64);
        put_row(w, 0, i, rows[i].fmt, mpars[rows[i].idx].value);
    }
    wclose(w, 1);
}

// ---- File transfer protocols ----

namespace {

// A protocol entry is four flag letters followed by its name; an entry
// without a name is free.
bool protocol_free(int n) { return std::strlen(P_PNAME(n)) <= 4; }

// Draws entry n on row n + 1, below the headings. The widths in the format fix the columns
// edit_protocol uses: starting at column 1, the name falls in column 4, the program in 15 and the
// four letters in 48, 56, 64 and 72. Changing one means changing the other.
void show_protocol(WIN *w, int n)
{
    wlocate(w, 1, n + 1);
    const char *v = P_PNAME(n);
    if (protocol_free(n))
        wprintf(w, "%c    -", 'A' + n);
    else
        wprintf(w, "%c  %-10.10s %-31.31s  %c       %c       %c       %c", 'A' + n, v + 4, P_PPROG(n), v[0], v[1],
                v[2], v[3]);
    wclreol(w);
}

// An empty setting shows as a blank, because the letter is printed with %c and a NUL is not a
// printable character.
char zauto_letter() { return P_ZAUTO[0] ? P_ZAUTO[0] : ' '; }

// Also puts the prompt back after the delete question has overwritten the same row. Its 40
// characters from column 3 end where menu_protocols places the cursor, column 43.
void protocol_prompt(WIN *w)
{
    wlocate(w, 3, 15);
    wputs(w, "Change which setting? (SPACE to delete) ");
    wclreol(w);
}

} // namespace

// Takes the user through name, program and the four letters in turn. Esc in one field only leaves
// that field and the next one still follows. The entry is marked changed at the start, so any
// visit leads to it being saved.
void edit_protocol(WIN *w, int n)
{
    pars *name = &mpars[PI_PNAME1 + n];
    const int row = n + 1;
    mark_changed(name);
    // A free entry starts from fresh letters and no program, since deleting an entry leaves its
    // old program behind. The blanks wipe the "-" that show_protocol drew in column 6.
    if (protocol_free(n)) {
        strlcopy(name->value, "YUNY", PARM_LEN);
        P_PPROG(n)[0] = 0;
        wlocate(w, 4, row);
        wputs(w, "       ");
    }

    // The name is edited apart from its flag letters.
    char text[PARM_LEN - 4];
    // Skipping four characters is valid only because a free entry has just been given its letters.
    // The copy is written back behind them only on Return, so Esc keeps the old name, and a new
    // entry left that way still counts as free.
    strlcopy(text, name->value + 4);
    wlocate(w, 4, row);
    if (wgets(w, text, 10, sizeof text) == 0)
        strlcopy(name->value + 4, text, PARM_LEN - 4);
    show_protocol(w, n);

    edit_parm(w, 15, row, &mpars[PI_PPROG1 + n], 31, 64);
    show_protocol(w, n);

    // The four letters: needs a name (Y/N), direction (U/D), full screen
    // (Y/N), standard input and output redirected (Y/N).
    static constexpr int cols[4] = {48, 56, 64, 72};
    // Return or Esc moves on to the next letter. The test of keyboard_gone ends the whole round,
    // as get_choice would otherwise go on asking for each remaining letter.
    for (int i = 0; i < 4 && !keyboard_gone; i++) {
        for (;;) {
            wlocate(w, cols[i], row);
            wprintf(w, "%c", name->value[i]);
            // Printing the letter moved the cursor one column on; this puts it back on the letter
            // being edited.
            wlocate(w, cols[i], row);
            int c = get_choice();
            if (c == 10)
                break;
            // Only the second letter takes U or D; the others take Y or N. Any other key is
            // ignored, and an accepted one is shown on the next pass, so the user can change it
            // again before moving on with Return.
            bool dir = i == 1;
            if ((!dir && (c == 'Y' || c == 'N')) || (dir && (c == 'U' || c == 'D')))
                name->value[i] = static_cast<char>(c);
        }
    }
    show_protocol(w, n);
}

void menu_protocols()
{
    WIN *w = menu_window(1, 4, 78, 19);
    if (!w)
        return;
    wlocate(w, 0, 0);
    wputs(w, "     Name             Program");
    wlocate(w, 44, 0);
    wputs(w, "Need name Up/Down FullScr IO-Red.");
    for (int n = 0; n < 12; n++)
        show_protocol(w, n);
    wlocate(w, 1, 13);
    wprintf(w, "M  Zmodem download string activates... %c", zauto_letter());
    protocol_prompt(w);
    wredraw(w, 1);

    for (;;) {
        // The cursor is placed again on each pass because editing, deleting and item M all leave
        // it elsewhere.
        wlocate(w, 43, 15);
        int c = get_choice();
        if (c == 10)
            break;
        // A to L are the twelve table entries, so c - 'A' stays within 0 to 11, the range
        // edit_protocol expects.
        if (c >= 'A' && c <= 'L') {
            edit_protocol(w, c - 'A');
        } else if (c == ' ') {
            wlocate(w, 3, 15);
            wputs(w, "Delete which protocol? ");
            wclreol(w);
            int d = get_choice();
            if (d >= 'A' && d <= 'L') {
                int n = d - 'A';
                // The entry keeps its letters and program; only the name goes.
                if (std::strlen(P_PNAME(n)) > 4)
                    P_PNAME(n)[4] = 0;
                // The entry is marked even if it was already free; a key outside A to L changes
                // and marks nothing.
                mark_changed(&mpars[PI_PNAME1 + n]);
                wlocate(w, 3, n + 1);
                wclreol(w);
                wputs(w, "   -");
            }
            protocol_prompt(w);
        } else if (c == 'M') {
            wlocate(w, 40, 13);
            // The blank wipes the old letter and the backspace returns the cursor to column 40,
            // where the new one is typed.
            wputs(w, " \b");
            int d = get_choice();
            // Return, Esc and space all store a blank, meaning no protocol is chosen. Any other
            // key outside A to L leaves the setting alone, and the letter wiped above is drawn
            // again below.
            if ((d >= 'A' && d <= 'L') || d == 10 || d == ' ') {
                char v[2] = {static_cast<char>(d == 10 ? ' ' : d), 0};
                strlcopy(P_ZAUTO, v);
                mark_changed(&mpars[PI_ZAUTO]);
            }
            wlocate(w, 40, 13);
            wprintf(w, "%c", zauto_letter());
        }
    }
    wclose(w, 1);
}

// ---- Serial port setup ----

void menu_serial()
{
    static constexpr struct {
        const char *fmt;
        int idx;
    } rows[] = {
        {" A -    Serial Device      : %.41s", PI_PORT},
        {" B - Lockfile Location     : %.41s", PI_LOCK},
        {" C -   Callin Program      : %.41s", PI_CALLIN},
        {" D -  Callout Program      : %.41s", PI_CALLOUT},
    };
    WIN *w = menu_window(5, 4, 75, 12);
    if (!w)
        return;
    // Redraws one row from the current settings. Rows 4 to 6 have their own layout; the default
    // case indexes the table, so only rows 0 to 3 may reach it.
    auto show_line = [w](int row) {
        wlocate(w, 0, row);
        switch (row) {
        case 4:
            // The final 1 is fixed text and not a setting: speed "9600", bits "8" and parity "N"
            // show as "9600 8N1".
            wprintf(w, " E -    Baud/Par/Bits      : %s %s%s1", P_BAUDRATE, P_BITS, P_PARITY);
            break;
        case 5:
            wprintf(w, " F - Hardware Flow Control : %s", P_RTSCTS);
            break;
        case 6:
            wprintf(w, " G - Software Flow Control : %s", P_XONXOFF);
            break;
        default:
            wprintf(w, rows[row].fmt, mpars[rows[row].idx].value);
        }
        wclreol(w);
    };
    for (int i = 0; i < 7; i++)
        show_line(i);
    wredraw(w, 1);

    bool prompt = true;
    for (;;) {
        int c = choose_setting(w, 4, 8, "Change which setting? ", prompt);
        if (c == 10)
            break;
        switch (c) {
        case 'A': case 'B': case 'C': case 'D': {
            int i = c - 'A';
            edit_parm(w, 29, i, &mpars[rows[i].idx], 64, 64);
            show_line(i);
            break;
        }
        case 'E':
            // The dialog writes straight into the three parameter texts and sets no change flags,
            // so all three are marked here. The 0 keeps "Curr" out of the speeds offered.
            commparms(P_BAUDRATE, P_BITS, P_PARITY, 0);
            mark_changed(&mpars[PI_BAUDRATE]);
            mark_changed(&mpars[PI_BITS]);
            mark_changed(&mpars[PI_PARITY]);
            show_line(4);
            break;
        case 'F':
        case 'G': {
            pars *p = &mpars[c == 'F' ? PI_RTSCTS : PI_XONXOFF];
            // yesno returns a constant text, so the old value can be read and overwritten in one
            // statement.
            strlcopy(p->value, yesno(toggled(p->value)), PARM_LEN);
            mark_changed(p);
            show_line(c == 'F' ? 5 : 6);
            break;
        }
        default:
            break;
        }
    }
    wclose(w, 1);
}

// ---- Modem and dialing ----

void menu_modem()
{
    // Rows of single text settings: letter, row, parameter, format, width, limit.
    static constexpr struct {
        char key;
        int row;
        int idx;
        const char *fmt;
        int width, limit;
    } texts[] = {
        {'A', 1, PI_MINIT, " A - Init string ......... %.48s", 64, 64},
        {'B', 2, PI_MRESET, " B - Reset string ........ %.48s", 64, 64},
        {'C', 3, PI_MDIALPRE, " C - Dialing prefix #1.... %.48s", 64, 64},
        {'D', 4, PI_MDIALSUF, " D - Dialing suffix #1.... %.48s", 64, 64},
        {'E', 5, PI_MDIALPRE2, " E - Dialing prefix #2.... %.48s", 64, 64},
        {'F', 6, PI_MDIALSUF2, " F - Dialing suffix #2.... %.48s", 64, 64},
        {'G', 7, PI_MDIALPRE3, " G - Dialing prefix #3.... %.48s", 64, 64},
        {'H', 8, PI_MDIALSUF3, " H - Dialing suffix #3.... %.48s", 64, 64},
        {'I', 9, PI_MCONNECT, " I - Connect string ...... %.48s", 64, 64},
        {'K', 12, PI_MHANGUP, " K - Hang-up string ...... %.48s", 64, 64},
        {'L', 13, PI_MDIALCAN, " L - Dial cancel string .. %.48s", 64, 64},
        {'M', 15, PI_MDIALTIME, " M - Dial time ........... %.3s", 4, 4},
        {'N', 16, PI_MRDELAY, " N - Delay before redial . %.3s", 4, 4},
        {'O', 17, PI_MRETRIES, " O - Number of tries ..... %.3s", 4, 4},
    };
    static constexpr struct {
        char key;
        int row;
        int idx;
        const char *fmt;
    } toggles[] = {
        {'P', 15, PI_MAUTOBAUD, " P - Auto baud detect .... %s"},
        {'Q', 16, PI_MDROPDTR, " Q - Drop DTR to hangup .. %s"},
        {'R', 17, PI_HASDCD, " R - Modem has DCD line .. %s"},
    };

    WIN *w = menu_window(2, 2, 77, 21);
    if (!w)
        return;
    wtitle(w, TITLE_CENTER, "Modem and dialing parameter setup");
    // Saved so that the caller's setting comes back when the menu closes. The failed-window return
    // above comes before the change and so has nothing to restore.
    const int keep_flush = dirflush;
    dirflush = 0;

    // The left half of rows 15 to 17 must not wipe the toggles beside it.
    auto show_text = [w](const auto &t) {
        wlocate(w, 0, t.row);
        wprintf(w, t.fmt, mpars[t.idx].value);
        if (t.row < 15)
            wclreol(w);
        else
            while (w->cur_x < 34)
                wputc(w, ' ');
    };
    // Draws the four texts over two rows. The first of each pair is padded to 20 columns plus two
    // blanks, so the second starts at 27 + 22 = 49, matching the edit positions used for item J.
    auto show_nocon = [w]() {
        wlocate(w, 0, 10);
        wprintf(w, " J - No connect strings .. %-20.20s  %.20s", P_MNOCON1, P_MNOCON2);
        wclreol(w);
        wlocate(w, 27, 11);
        wprintf(w, "%-20.20s  %.20s", P_MNOCON3, P_MNOCON4);
        wclreol(w);
    };
    for (const auto &t : texts)
        show_text(t);
    show_nocon();
    for (const auto &t : toggles) {
        wlocate(w, 34, t.row);
        wprintf(w, t.fmt, mpars[t.idx].value);
    }
    wlocate(w, 1, 19);
    wputs(w, " Change which setting? ");
    // Remembers the place right after the prompt, because the hint written next moves the cursor
    // past it and the prompt is never written again.
    const int px = w->cur_x, py = w->cur_y;
    wputs(w, "      (Return or Esc to exit)");
    wredraw(w, 1);

    for (;;) {
        wlocate(w, px, py);
        // dirflush is 0 while this menu runs, so pending output is flushed by hand before waiting
        // for a key.
        wflush();
        int c = get_choice();
        if (c == 10)
            break;
        if (c == 'J') {
            static constexpr struct {
                int idx, x, y;
            } nocon[] = {{PI_MNOCON1, 27, 10}, {PI_MNOCON2, 49, 10}, {PI_MNOCON3, 27, 11}, {PI_MNOCON4, 49, 11}};
            // All four are offered in order and the results are not looked at, so Esc in one field
            // goes on to the next.
            for (const auto &f : nocon)
                edit_parm(w, f.x, f.y, &mpars[f.idx], 20, 64);
            show_nocon();
            continue;
        }
        // The letters of the two tables do not overlap and J is dealt with above, so a key matches
        // at most one row. Unknown keys fall through both loops without effect.
        for (const auto &t : texts)
            if (t.key == c) {
                edit_parm(w, 27, t.row, &mpars[t.idx], t.width, t.limit);
                show_text(t);
            }
        for (const auto &t : toggles)
            if (t.key == c) {
                pars *p = &mpars[t.idx];
                // Column 61 is 34, where the toggles start, plus their 27-character label. After a
                // refusal the value is unchanged and nothing needs drawing.
                if (set_parm(p, yesno(toggled(p->value))) == 0) {
                    wlocate(w, 61, t.row);
                    wputs(w, p->value);
                }
            }
    }
    wclose(w, 1);
    dirflush = keep_flush;
}

// ---- Screen and keyboard ----

namespace {

// Derives the key code from the stored text: "Escape (Meta)" gives 27, "^A" gives 65 & 31 = 1, and
// any other text, such as "Meta-8th bit ", gives 128. The texts new_command_key stores must keep
// these first characters.
int command_key_code(const char *v)
{
    if (v[0] == 'E')
        return 27;
    if (v[0] == '^')
        return v[1] & 31;
    return 128;
}

// Asks for the new command key; true when one was stored.
bool new_command_key(WIN *menu)
{
    WIN *w = menu_window(11, 8, 73, 17, BORDER_SINGLE);
    if (!w)
        return false;
    wtitle(w, TITLE_CENTER, "Program new command key");
    wputs(w, "\n Press the new command key. If you want to use\n");
    wputs(w, " the META or ALT key enter:\n\n");
    wputs(w, "  o SPACE if your meta key sets the 8th bit high\n");
    wputs(w, "  o ESC   if your meta key sends the ESCAPE prefix (standard)\n");
    wputs(w, "\n\n Press new command key: ");
    wredraw(w, 1);
    // The raw key is read, not get_choice, which would turn Esc into 10 and raise letters,
    // although Esc is one of the answers here.
    int c = getch();
    wclose(w, 1);
    if (c < 0) {
        keyboard_gone = true;
        return false;
    }
    // Control keys are stored in caret form: Ctrl-A arrives as 1, and 1 + 64 is 'A', giving "^A".
    // Since only the low five bits count, a plain "a" (97) gives the same text.
    char v[PARM_LEN];
    if (c == ' ')
        strlcopy(v, "Meta-8th bit ");
    else if (c == 27)
        strlcopy(v, "Escape (Meta)");
    else
        std::snprintf(v, sizeof v, "^%c          ", (c & 31) + 64);
    if (set_parm(&mpars[PI_ESCAPE_KEY], v) < 0)
        return true;
    wlocate(menu, 30, 1);
    wputs(menu, P_ESCAPE_KEY);
    // The stored key now wins over -m/-M: the menu clears the option's count
    // itself, as the command key's setting prescribes.
    alt_override = 0;
    // Hands the code to the key decoder at once, so the new key works in this run without saving
    // first.
    keyboard(KBD_COMMAND_KEY, command_key_code(P_ESCAPE_KEY));
    if (st)
        core_hooks.show_status();
    return true;
}

// The colour variable and parameter of items E to J.
struct ColourItem {
    int *num;
    int idx;
};

// Loads the macros from the file named in the settings. Only a permission error followed by a new
// name goes round again; success, an empty name, a missing file or any other error ends it.
void read_macros_file(WIN *w)
{
    for (;;) {
        if (!P_MACROS[0])
            return;
        const char *path = home_path(P_MACROS);
        // Read and write, as the file is to be saved to, but never made
        // here; and never anything that could block or is not a file.
        FILE *fp = sopen_regular(path, "r+");
        if (fp) {
            werror("%s", "Reading macros");
            macros_read(fp, 0);
            std::fclose(fp);
            return;
        }
        // These tests rely on errno as the failed open left it, so no call that might change it
        // belongs in between.
        if (errno == EACCES || errno == EPERM) {
            werror("%s", "ERROR: you do not have permission to create a file there!");
            // Ask again for a name; giving up (Esc) keeps the one typed.
            if (edit_parm(w, 30, 12, &mpars[PI_MACROS], 64, 64) < 0)
                return;
            put_row(w, 0, 12, " L - Macros file            : %s", P_MACROS);
            continue;
        }
        // A file that does not exist is passed over silently and the name typed is kept.
        if (errno != ENOENT)
            werror("ERROR: cannot open macro file %s", path);
        return;
    }
}

} // namespace

void menu_screen()
{
    // Indexed by screen row, which starts at 1, hence the empty first entry. Letter and row go
    // together: A is row 1 and N is row 14.
    static constexpr const char *fmts[15] = {
        nullptr,
        " A - Command key is         : %s",
        " B - Backspace key sends    : %s",
        " C - Status line is         : %s",
        " D - Alarm sound            : %s",
        " E - Foreground Color (menu): %s",
        " F - Background Color (menu): %s",
        " G - Foreground Color (term): %s",
        " H - Background Color (term): %s",
        " I - Foreground Color (stat): %s",
        " J - Background Color (stat): %s",
        " K - History Buffer Size    : %s",
        " L - Macros file            : %s",
        " M - Edit Macros",
        " N - Macros enabled         : %s",
    };
    const ColourItem colours[6] = {{&menu_fg, PI_MFCOLOR}, {&menu_bg, PI_MBCOLOR}, {&tfcolor, PI_TFCOLOR},
                                   {&tbcolor, PI_TBCOLOR}, {&sfcolor, PI_SFCOLOR}, {&sbcolor, PI_SBCOLOR}};
    // Compared when the menu closes, so switching the status line off and on again causes no
    // rebuild of the terminal windows. The first letter is enough to tell "enabled" from
    // "disabled".
    const char status_on_entry = P_STATUSLINE[0];
    // Applies only if config has not taken the value already. It must come before any editing, or
    // an edited size would pass for the one in force.
    if (hist_in_force < 0)
        hist_in_force = bounded_hist(P_HISTLINES);

    WIN *w = menu_window(15, 3, 69, 19);
    if (!w)
        return;
    wtitle(w, TITLE_CENTER, "Screen and keyboard");
    auto value_of = [&](int row) -> const char * {
        switch (row) {
        case 1: return P_ESCAPE_KEY;
        case 2: return P_BACKSPACE;
        case 3: return P_STATUSLINE;
        case 4: return P_SOUND;
        case 11: return P_HISTLINES;
        case 12: return P_MACROS;
        case 13: return "";
        case 14: return P_MACENAB;
        // Rows 5 to 10 are the colours, so row - 5 picks the entry. The name comes from the live
        // variable, and a number outside 0 to 7 shows as an empty value.
        default: {
            int n = *colours[row - 5].num;
            return n >= 0 && n < 8 ? colour_names[n] : "";
        }
        }
    };
    auto show_row = [&](int row) { put_row(w, 0, row, fmts[row], value_of(row)); };
    for (int row = 1; row <= 14; row++)
        show_row(row);
    wredraw(w, 1);

    bool prompt = true;
    for (;;) {
        int c = choose_setting(w, 2, 16, "Change which setting?  (Esc to exit) ", prompt);
        if (c == 10) {
            // With the keyboard gone there is nobody to correct anything.
            if (!keyboard_gone) {
                // Refuses to close while text and background are the same, as nothing could be
                // read afterwards. The user returns to the menu and has to change one of the two
                // colours first.
                if (menu_fg == menu_bg || tfcolor == tbcolor) {
                    const char *msg = menu_fg == menu_bg ? "Menu foreground == background color, change!"
                                                         : "Terminal foreground == background color, change!";
                    // Shown readable whatever the menu colours are.
                    int f = menu_fg, b = menu_bg;
                    menu_fg = WHITE;
                    menu_bg = BLACK;
                    werror("%s", msg);
                    menu_fg = f;
                    menu_bg = b;
                    continue;
                }
                // Once the terminal window exists its real history size counts, otherwise the size
                // taken at the start. With 200 in force, a setting of 500 brings up the note, and
                // putting it back to 200 does not.
                int in_force = us ? num_hist_lines : hist_in_force;
                if (std::atoi(P_HISTLINES) != in_force) {
                    WIN *h = menu_window(14, 9, 70, 15, BORDER_SINGLE);
                    if (h) {
                        wtitle(h, TITLE_CENTER, "History Buffer Size");
                        wputs(h, "\n  You have changed the history buffer size.\n"
                                 "  You will need to save the configuration file and\n"
                                 "  restart velotra for the change to take effect.\n\n"
                                 "  Hit a key to Continue... ");
                        wredraw(h, 1);
                        if (getch() < 0)
                            keyboard_gone = true;
                        wclose(h, 1);
                    }
                }
            }
            wclose(w, 1);
            // The terminal windows exist only once terminal mode has been set
            // up; before that they are made with the new setting anyway.
            if (P_STATUSLINE[0] != status_on_entry && us)
                core_hooks.init_emul(terminal, 0);
            return;
        }
        switch (c) {
        case 'A':
            if (new_command_key(w))
                prompt = true;
            break;
        case 'B':
            if (set_parm(&mpars[PI_BACKSPACE], P_BACKSPACE[0] == 'D' ? "BS" : "DEL") == 0) {
                show_row(2);
                // Reads the text just stored: "DEL" was switched to "BS", so the first letter is
                // now 'B' and code 8 is sent on; after the opposite switch it is 127.
                keyboard(KBD_ERASE_KEY, P_BACKSPACE[0] == 'B' ? 8 : 127);
            }
            break;
        case 'C':
            // "enabled" is stored on any screen, because set_parm runs before the test of LINES,
            // but tempst is cleared only with more than 24 lines. Disabling sets it to 1
            // regardless of the height.
            if (P_STATUSLINE[0] == 'e') {
                if (set_parm(&mpars[PI_STATUSLINE], "disabled") == 0)
                    tempst = 1;
            } else if (set_parm(&mpars[PI_STATUSLINE], "enabled") == 0 && LINES > 24) {
                tempst = 0;
            }
            show_row(3);
            break;
        case 'D':
        case 'N': {
            pars *p = &mpars[c == 'D' ? PI_SOUND : PI_MACENAB];
            set_parm(p, yesno(toggled(p->value)));
            show_row(c == 'D' ? 4 : 14);
            break;
        }
        case 'E': case 'F': case 'G': case 'H': case 'I': case 'J': {
            const ColourItem &ci = colours[c - 'E'];
            // Checked before the variable is touched: set_parm below would refuse as well, but by
            // then the live colour would already differ from the stored one. Each press moves one
            // colour on, and 7 wraps round to 0.
            if (!may_change(mpars[ci.idx].flags))
                break;
            *ci.num = (*ci.num + 1) % 8;
            if ((c == 'I' || c == 'J') && st)
                core_hooks.status_reopen();
            set_parm(&mpars[ci.idx], colour_names[*ci.num]);
            show_row(c - 'E' + 5);
            // Passes the new pair to the open terminal window; without one, the variables alone
            // carry the change.
            if ((c == 'G' || c == 'H') && us)
                vt_pinit(us, tfcolor, tbcolor);
            break;
        }
        case 'K':
            // Runs after Esc too, and is skipped only when the edit was refused. The field holds
            // four digits, so 9999 can be typed and becomes "5000", while a negative number or
            // plain text becomes "0".
            if (edit_parm(w, 30, 11, &mpars[PI_HISTLINES], 5, 5) != -2) {
                int n = std::atoi(P_HISTLINES);
                if (n < 1)
                    strlcopy(P_HISTLINES, "0");
                else if (n > 4999)
                    strlcopy(P_HISTLINES, "5000");
            }
            show_row(11);
            break;
        case 'L':
            if (edit_parm(w, 30, 12, &mpars[PI_MACROS], 64, 64) != -2) {
                show_row(12);
                read_macros_file(w);
            }
            break;
        case 'M':
            edit_macros();
            break;
        default:
            break;
        }
    }
}

// ---- Saving ----

void save_dfl() { save_config(); }

void save_as()
{
    if (real_uid != 0) {
        werror("%s", "You are not allowed to create a configuration");
        return;
    }
    char name[128] = "";
    // Cancelling the question and entering an empty name both leave the configuration name as it
    // was.
    if (!input("Give name to save this configuration?", name) || !name[0])
        return;
    // The same rule as for a name on the command line: a name never reaches
    // another directory.
    for (char *p = name; *p; p++)
        if (*p == '/')
            *p = '_';
    // The path is put together in a local buffer first, so a name that is too long leaves the
    // current configuration path untouched. Once copied, the new name also stays in force for
    // later saves.
    char path[sizeof global_conf_path];
    if (!fmt_fits(path, sizeof path, "%s/velorc.%s", libdir(), name)) {
        werror("%s", "Configuration name too long");
        return;
    }
    strlcopy(global_conf_path, path);
    save_config();
}

// ---- The top menu ----

int config(int)
{
    // Taken again at each start of the menu, before any item can edit the history setting.
    hist_in_force = us ? num_hist_lines : bounded_hist(P_HISTLINES);

    // The configuration name is what follows "<library>/velorc." in the
    // global file's path.
    static char save_item[sizeof global_conf_path + 16];
    // The 8 is the length of "/velorc.". With a library directory of "/etc", "/etc/velorc.dfl" is
    // cut at 4 + 8 = 12, leaving "dfl". A path shorter than that is shown whole, so the offset
    // never passes its end.
    const size_t skip = std::strlen(libdir()) + 8;
    const char *confname = std::strlen(global_conf_path) >= skip ? global_conf_path + skip : global_conf_path;
    std::snprintf(save_item, sizeof save_item, "Save setup as %s", confname);

    // The list is static and keeps the address of save_item, which is why that buffer is static
    // too and is refilled on each call. Order matters: funcs runs parallel to it.
    static const char *items[] = {"Filenames and paths", "File transfer protocols", "Serial port setup",
                                  "Modem and dialing",   "Screen and keyboard",     save_item,
                                  "Save setup as..",     "Exit",                    "Exit from Velotra",
                                  nullptr};
    static void (*const funcs[])() = {menu_paths, menu_protocols, menu_serial, menu_modem, menu_screen,
                                      save_dfl,   save_as,        nullptr,     nullptr};
    int c = wselect(13, 10, items, funcs, "configuration", dialog_attr, menu_fg, menu_bg);
    // The result counts items from 1, so 9 is "Exit from Velotra". Adding or moving an item means
    // changing this number.
    return c == 9 ? 1 : 0;
}

namespace {
// The key that picks macro i (F1..F9 are "1".."9", F10 is "A").
char macro_letter(int i) { return i < 9 ? static_cast<char>('1' + i) : 'A'; }

// Macro i is drawn on row i + 1, with its text starting in column 5, where edit_macros opens the
// field.
void show_macro(WIN *w, int i)
{
    wlocate(w, 0, i + 1);
    wprintf(w, " %c : %.67s", macro_letter(i), mmacs[i].value);
    wclreol(w);
}
} // namespace

void edit_macros()
{
    WIN *w = wopen(3, 7, 75, 21, BORDER_DOUBLE, dialog_attr, menu_fg, menu_bg, 0, 0, 1);
    if (!w)
        return;
    wtitle(w, TITLE_CENTER, "F1 to F10 Macros");
    for (int i = 0; i < 10; i++)
        show_macro(w, i);
    wredraw(w, 1);

    bool first = true;
    for (;;) {
        wlocate(w, 1, 14);
        wputs(w, " (LEGEND: ^M = C-M, ^L = C-L, ^G = C-G, ^R = C-R, ^~ = pause 1 second)");
        int c = choose_setting(w, 1, 12, "Change which setting?  (Esc to exit) ", first);
        if (c == 10)
            break;
        // Turns the key back into an index, the reverse of macro_letter: '1' gives 0, '9' gives 8
        // and 'A' gives 9. Everything else gives -1 and is ignored.
        int i = c >= '1' && c <= '9' ? c - '1' : c == 'A' ? 9 : -1;
        if (i < 0)
            continue;
        edit_macro(w, 5, i + 1, &mmacs[i], 72, MACRO_LEN);
        // Any visit counts as a change, so the next save writes the file.
        strlcopy(P_CHANGED, "CHANGED");
        show_macro(w, i);
    }
    wclose(w, 1);
}
