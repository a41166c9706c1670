// The dialing directory screen, the entry editor, and dialling an entry with
// its own settings. The list itself and its file belong to dialdir.cpp; this
// unit only browses and edits it.
#include "dial/dirscreen.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "menus/commparms.h"
#include "config/params.h"
#include "base/options.h"
#include "base/session.h"
#include "base/util.h"
#include "dial/dial.h"
#include "dial/dialdir.h"
#include "emul/vt.h"
#include "exec/script.h"
#include "keys/wkeys.h"
#include "serial/inputwait.h"
#include "serial/sysdep1.h"
#include "window/dialogs.h"
#include "window/screen.h"
#include "window/window.h"

namespace {

// Shows the dialing directory as a list window with a menu bar below, and turns keys into moves,
// changes to the linked list, or a call. The loop in dialdir first applies a key to the highlight
// or menu, scrolls the list to keep the current entry in view, then runs the chosen action through
// a DirScreen, which holds both windows. Both work on the same file-level position, where
// cur_entry is an index into dial_list. Changes happen in memory at once and are written when the
// screen is left. dial_entry puts an entry's settings in force before calling dial; dialone
// reaches it without the screen.
constexpr int ESC = 27;

// Kept from one visit of the screen to the next.
int cur_entry;        // highlighted entry
int prev_entry;       // entry highlighted last, whose bar may have to go
int first_visible;    // entry on the first list row
char manual_number[128];

// Each label is exactly eight characters, because menu_highlight finds item n at column MENU_COL +
// 8 * n. The leading blank leaves room for the '>' marker used when attributes are off.
const char *const menu_items[] = {"  Dial  ", "  Find  ", "  Add   ", "  Edit  ", " Remove ", " Manual "};
// These index menu_items and also serve as action codes in dialdir, so the order here must match
// the labels.
constexpr int MENU_DIAL = 0, MENU_FIND = 1, MENU_ADD = 2, MENU_EDIT = 3, MENU_REMOVE = 4,
              MENU_MANUAL = 5;
constexpr int MENU_COL = 14;

// The null pointer ends the list. Callers take answer 0, the first item, as Yes.
const char *const yes_no[] = {"   Yes  ", "   No   ", nullptr};

// All results are five characters wide, so a shorter name written over a longer one in the editor
// leaves no stray letters.
const char *emul_name(int term)
{
    switch (term) {
    case VT102: return "VT102";
    case MINIX: return "MINIX";
    case ANSI: return "ANSI ";
    default: return "     ";
    }
}

const char *yesno(int on)
{
    return on ? "Yes" : "No ";
}

// Both names are nine characters, so either one fully covers the other when the editor rewrites
// the field.
const char *bs_name(const dialent *d)
{
    return (d->flags & DE_DEL) ? "Delete   " : "Backspace";
}

// The screen of one visit: the directory window and the menu bar.
struct DirScreen {
    WIN *w = nullptr;
    WIN *bar = nullptr;
    int menu = MENU_DIAL;     // selected menu item
    // The value -1 means nothing is highlighted yet, so the first draw has no old item to restore.
    int menu_shown = -1;      // item highlighted as last drawn
    // Raised by add, edit and remove; any value but 0 makes save_if_changed write the list.
    // Toggling a tag does not raise it.
    int changes = 0;

    int rows() const { return w->height; }   // rows of the inner area

    // Draws entry i on its row. Row 0 is the heading, so with first_visible 10 entry 12 lands on
    // row 3, and it is shown to the user as number 13.
    void entry_row(int i, const dialent *d)
    {
        wlocate(w, 0, i - first_visible + 1);
        // A speed of more than five digits (up to seven) takes its room from
        // the gap after the line format, so the row keeps its width.
        int gap = 4 - std::max(0, static_cast<int>(std::strlen(d->speed)) - 5);
        // The empty string printed with %*s makes the gap: speed 9600 is followed by four blanks
        // after the line format, 115200 by three. The literal 1 after the parity letter is the
        // stop bit.
        wprintf(w, "\r %2d %c %-16.16s %-16.16s%5s %s%s1%*s%-6.6s %-15.15s\n", i + 1,
                (d->flags & DE_TAG) ? 16 : ' ', d->name, d->number, d->speed, d->data_bits,
                d->parity_letter, std::max(gap, 1), "", emul_name(d->term), d->script);
    }

    // Entries from index i down to the end of the list or the last list row.
    void show_from(int i)
    {
        // Flushing is held back so that the rows appear together. The old value is put back rather
        // than 1, since open calls this with dirflush already 0.
        const int keep_flush = dirflush;
        dirflush = 0;
        dialent *d = dial_get(i);
        // The last list row is rows() - 2, as the hint takes the row below. Rows past the end of
        // the list are not blanked here, which is why remove clears the leftover row itself.
        for (; d && i - first_visible + 1 <= rows() - 2; d = d->next, i++)
            entry_row(i, d);
        dirflush = keep_flush;
        wflush();
    }

    void menu_highlight()
    {
        if (menu_shown == menu)
            return;
        if (use_attr) {
            if (menu_shown >= 0) {
                // The bar itself is in reverse, so the selected item stands out by being drawn in
                // plain dialog_attr, and the item left behind goes back to reverse.
                bar->attr = static_cast<signed char>(dialog_attr | ATTR_REVERSE);
                wlocate(bar, MENU_COL + 8 * menu_shown, 0);
                wprintf(bar, "%8.8s", menu_items[menu_shown]);
            }
            bar->attr = static_cast<signed char>(dialog_attr);
            wlocate(bar, MENU_COL + 8 * menu, 0);
            wprintf(bar, "%8.8s", menu_items[menu]);
            // Puts the bar's own attribute back for whatever is written to it next.
            bar->attr = static_cast<signed char>(dialog_attr | ATTR_REVERSE);
        } else {
            if (menu_shown >= 0) {
                wlocate(bar, MENU_COL + 8 * menu_shown, 0);
                wputc(bar, ' ');
            }
            wlocate(bar, MENU_COL + 8 * menu, 0);
            wputc(bar, '>');
        }
        menu_shown = menu;
        wflush();
    }

    // There is no range check here, unlike in bar_off: cur_entry must already be on a visible row
    // when this is called.
    void bar_on(int i) { wcurbar(w, i - first_visible + 1, dialog_attr | ATTR_REVERSE); }
    void bar_off(int i)
    {
        // The entry may have scrolled out of view; without the check the heading, the hint row or
        // a row outside the list would be recoloured.
        int y = i - first_visible + 1;
        if (y >= 1 && y <= rows() - 2)
            wcurbar(w, y, dialog_attr);
    }

    // Opens both windows and draws the remembered part of the list. On failure neither window
    // stays open, and the caller must not use the object.
    bool open()
    {
        int x1 = COLS / 2 - 37, x2 = COLS / 2 + 37;
        bar = wopen(x1 - 1, LINES - 3, x2 + 1, LINES - 3, BORDER_NONE, dialog_attr | ATTR_REVERSE,
                    menu_fg, menu_bg, 0, 0, 1);
        if (!bar)
            return false;
        w = wopen(x1, 2, x2, LINES - 6, BORDER_SINGLE, dialog_attr, menu_fg, menu_bg, 0, 0, 1);
        if (!w) {
            wclose(bar, 1);
            return false;
        }
        // The list keeps its rows fixed: only the heading and hint rows
        // frame it, nothing scrolls.
        const int keep_flush = dirflush;
        dirflush = 0;
        wcursor(w, 0);
        wcursor(bar, 0);
        wtitle(w, TITLE_CENTER, "Dialing Directory");
        wputs(w, "     Name               Number       Line Format Terminal Script\n");
        w->scroll_top = w->top + 1;
        w->scroll_bottom = w->bottom;
        w->autoscroll = 0;
        // The remembered place may lie outside a list that shrank or a
        // screen that got smaller since the last visit.
        if (cur_entry >= dial_count)
            cur_entry = dial_count - 1;
        // An empty list has just given -1 above; index 0 is kept even then, and dial_get's result
        // is tested before use.
        if (cur_entry < 0)
            cur_entry = 0;
        if (first_visible > cur_entry)
            first_visible = cur_entry;
        // Brings the current entry up to the last list row. With rows() 17 there are 15 list rows;
        // for cur_entry 20 and first_visible 0, first_visible becomes 6 and the entry sits on row
        // 15.
        if (cur_entry - first_visible > rows() - 3)
            first_visible = cur_entry - (rows() - 3);
        if (first_visible < 0)
            first_visible = 0;
        prev_entry = cur_entry;
        show_from(first_visible);
        wlocate(w, 14, rows() - 1);
        wputs(w, "( Escape to exit, Space to tag )");
        wlocate(bar, MENU_COL, 0);
        // The spacing must equal the menu_items labels joined together, since menu_highlight later
        // overwrites single items in place.
        wputs(bar, "  Dial    Find    Add     Edit   Remove  Manual ");
        menu_highlight();
        dirflush = keep_flush;
        wredraw(bar, 1);
        return true;
    }

    void close()
    {
        wclose(w, 1);
        wclose(bar, 1);
        w = bar = nullptr;
    }

    // Every way out of the key loop calls this once. The counter is not cleared, so a second call
    // would write the file again.
    void save_if_changed()
    {
        if (changes)
            writedialdir();
    }

    // Goes back by one listful and puts the highlight on the top row. When the list is already at
    // its start only the highlight moves, and no redraw is needed.
    void page_up()
    {
        int old = first_visible;
        first_visible -= rows() - 2;
        if (first_visible < 0)
            first_visible = 0;
        cur_entry = first_visible;
        if (first_visible != old)
            show_from(first_visible);
    }

    void page_down()
    {
        int old = first_visible;
        // The first_visible that puts the last entry on the last list row. With 40 entries and
        // rows() 17 it is 25, so paging from 0 goes to 15, then 25, and a further press moves the
        // highlight to entry 39. A short list gives a negative limit and goes straight to its last
        // entry.
        int limit = dial_count - rows() + 2;
        if (first_visible < limit) {
            first_visible += rows() - 2;
            if (first_visible > limit)
                first_visible = limit;
            cur_entry = first_visible;
        } else {
            cur_entry = dial_count - 1;
        }
        if (first_visible != old)
            show_from(first_visible);
    }

    void find(char *text)
    {
        if (input("Find an entry", text) == nullptr || text[0] == 0)
            return;
        // The search starts at the head of the list, so repeating the same text finds the same
        // entry again. The match is case-sensitive and may be anywhere in the name.
        int i = 0;
        dialent *d = dial_list;
        for (; d; d = d->next, i++)
            if (std::strstr(d->name, text))
                break;
        if (!d) {
            wbell();
            return;
        }
        cur_entry = i;
        if (i < first_visible || i > first_visible + rows() - 3) {
            // Places the match near the middle: with rows() 17 and i 20, first_visible becomes 13
            // and the entry lands on row 8. The limits below avoid blank rows after the end of the
            // list and a negative start.
            int nf = i - rows() / 2 + 1;
            int hi = dial_count - rows() + 2;
            if (hi < 0)
                hi = 0;
            if (nf > hi)
                nf = hi;
            if (nf < 0)
                nf = 0;
            if (nf != first_visible) {
                first_visible = nf;
                show_from(first_visible);
            }
        }
    }

    void add()
    {
        dialent *n = dial_new();
        dialent *c = dial_get(cur_entry);
        // A new entry goes in behind an existing one, so both are needed before any link is
        // changed. Otherwise the list stays as it was.
        if (!n || !c) {
            dial_free(n);
            wbell();
            return;
        }
        n->next = c->next;
        c->next = n;
        cur_entry++;
        dial_count++;
        changes++;
        // The current entry was visible before, so the new one is at most one row too low and a
        // scroll by one is enough. In the other case the rows above it have not moved, and drawing
        // starts at the new entry.
        if (cur_entry - first_visible + 1 > rows() - 2) {
            first_visible++;
            show_from(first_visible);
        } else {
            show_from(cur_entry);
        }
    }

    void edit()
    {
        dialent *d = dial_get(cur_entry);
        if (!d)
            return;
        edit_entry(d);
        // edit_entry does not report whether anything was altered, so opening the editor counts as
        // a change.
        changes++;
        entry_row(cur_entry, d);
        wflush();
    }

    void remove()
    {
        if (ask("Remove entry?", yes_no) != 0)
            return;
        dialent *d = dial_get(cur_entry);
        if (!d)
            return;
        // The last entry is replaced by a new one, so the list never becomes empty here and
        // cur_entry and dial_count stay valid. The replacement is obtained first: if that fails,
        // the old entry is still in place.
        if (dial_count == 1) {
            dialent *n = dial_new();
            if (!n) {
                wbell();
                return;
            }
            changes++;
            dial_free(d);
            dial_list = n;
            show_from(first_visible);
            return;
        }
        changes++;
        // The list is singly linked: the head is unlinked through dial_list, any other entry
        // through its predecessor. Freeing must wait until d->next has been read.
        if (cur_entry == 0) {
            dial_list = d->next;
        } else {
            dialent *p = dial_get(cur_entry - 1);
            p->next = d->next;
        }
        dial_free(d);
        dial_count--;
        // The removed entry was the last one and the only one in view, so the list must step back
        // to show something. If entry 15 of 16 was alone on the top row, entry 14 takes its place.
        if (cur_entry == first_visible && cur_entry == dial_count) {
            first_visible--;
            cur_entry--;
            show_from(first_visible);
        } else {
            if (cur_entry == dial_count)
                cur_entry--;
            show_from(cur_entry);
        }
        // The row just below the last entry, which still shows old text after the list has moved
        // up. With six entries cut to five and first_visible 0 it is row 6. When it falls past the
        // list rows there is nothing to clear.
        int after = dial_count - first_visible + 1;
        if (after <= rows() - 2) {
            wlocate(w, 0, after);
            wclreol(w);
        }
    }
};

} // namespace

// Each key changes d directly, so there is no undo: Escape closes the window just as Enter does
// and keeps what was changed. If the window cannot be opened, d is left alone.
void edit_entry(dialent *d)
{
    WIN *w = wopen(5, 5, 75, 16, BORDER_DOUBLE, dialog_attr, menu_fg, menu_bg, 0, 0, 1);
    if (!w)
        return;
    char stars[32];
    // Shows the password as asterisks, one per character. stars must be at least as large as
    // d->password, because n can reach its size less one and the terminator follows.
    auto mask = [&]() {
        size_t n = strnlen(d->password, sizeof d->password - 1);
        std::memset(stars, '*', n);
        stars[n] = 0;
        return stars;
    };
    const int keep_flush = dirflush;
    dirflush = 0;
    // The labels end at column 28 and items A to J take rows 0 to 9; the wlocate calls below rely
    // on both, so a changed label or order must be followed there.
    wprintf(w, " A -  Name                : %s\n", d->name);
    wprintf(w, " B -  Number              : %s\n", d->number);
    wprintf(w, " C -  Dial string #       : %d\n", d->dial_string + 1);
    wprintf(w, " D -  Local echo          : %s\n", yesno(d->flags & DE_ECHO));
    wprintf(w, " E -  Script              : %s\n", d->script);
    wprintf(w, " F -  Username            : %s\n", d->user_name);
    wprintf(w, " G -  Password            : %s\n", mask());
    wprintf(w, " H -  Terminal Emulation  : %s\n", emul_name(d->term));
    wprintf(w, " I -  Backspace key sends : %s\n", bs_name(d));
    wprintf(w, " J -  Line Settings       : %s %s%s1", d->speed, d->data_bits, d->parity_letter);
    wlocate(w, 4, 11);
    wputs(w, "Change which setting? ");
    dirflush = keep_flush;
    wredraw(w, 1);

    for (;;) {
        wlocate(w, 26, 11);
        int c = getch();
        // A failed read counts as Escape, so the loop ends instead of spinning when input is gone.
        if (c < 0)
            c = ESC;
        if (c >= 97)
            c -= 32;
        switch (c) {
        case 'A': wlocate(w, 28, 0); wgets(w, d->name, 31, 32); break;
        case 'B': wlocate(w, 28, 1); wgets(w, d->number, 31, 32); break;
        case 'E': wlocate(w, 28, 4); wgets(w, d->script, 31, 32); break;
        case 'F': wlocate(w, 28, 5); wgets(w, d->user_name, 31, 32); break;
        case 'G': wlocate(w, 28, 6); wgets(w, d->password, 31, 32, true); break;
        case 'C':
            // Stored as 0 to 2 and shown as 1 to 3: a stored 2 wraps to 0 and is shown as 1.
            d->dial_string = static_cast<signed char>((d->dial_string + 1) % 3);
            wlocate(w, 28, 2);
            wprintf(w, "%d", d->dial_string + 1);
            wflush();
            break;
        case 'D':
            d->flags ^= DE_ECHO;
            wlocate(w, 28, 3);
            wprintf(w, "%s", yesno(d->flags & DE_ECHO));
            wflush();
            break;
        case 'H':
            // The remainder keeps the value between 1 and 3, and a step onto MINIX moves on to
            // ANSI, so this key never leaves an entry on MINIX.
            d->term = static_cast<signed char>(d->term % 3 + 1);
            if (d->term == MINIX)
                d->term = ANSI;
            wlocate(w, 28, 7);
            wprintf(w, "%s", emul_name(d->term));
            if (d->term == ANSI)
                d->flags &= static_cast<unsigned char>(~DE_DEL);
            else
                d->flags |= DE_DEL;
            wlocate(w, 28, 8);
            wprintf(w, "%s", bs_name(d));
            wflush();
            break;
        case 'I':
            d->flags ^= DE_DEL;
            wlocate(w, 28, 8);
            wprintf(w, "%s", bs_name(d));
            wflush();
            break;
        case 'J':
            commparms(d->speed, d->data_bits, d->parity_letter, 1);
            wlocate(w, 28, 9);
            // The two trailing blanks wipe the end of a longer setting, as when 9600 replaces
            // 115200.
            wprintf(w, "%s %s%s1  ", d->speed, d->data_bits, d->parity_letter);
            wflush();
            break;
        case '\r':
        case '\n':
        case ESC:
            wclose(w, 1);
            return;
        default:
            break;
        }
    }
}

int dial_entry(dialent *d)
{
    // A speed that is not a number, or is 0, leaves the port's speed, parity and data bits as they
    // are.
    if (std::atoi(d->speed) != 0) {
        // An entry's speed keeps to the table like the configuration's.
        if (table_speed(std::atol(d->speed)))
            strlcopy(P_BAUDRATE, d->speed);
        // Parity and data bits are taken even when the speed was not in the table; the port then
        // keeps its former speed.
        strlcopy(P_PARITY, d->parity_letter);
        strlcopy(P_BITS, d->data_bits);
        port_init();
        core_hooks.mode_status();
    }
    // Only an emulation the emulator knows is set up; a damaged entry keeps
    // the one in force.
    if (d->term != terminal && d->term >= VT102 && d->term <= ANSI)
        core_hooks.init_emul(d->term, 1);
    vt_set(-1, (d->flags & DE_ECHO) ? 1 : 0);
    // The key's code and the parameter are set from the same flag so that they agree: 127 goes
    // with DEL, 8 with BS.
    keyboard(KBD_ERASE_KEY, (d->flags & DE_DEL) ? 127 : 8);
    strlcopy(P_BACKSPACE, (d->flags & DE_DEL) ? "DEL" : "BS");

    int r = dial(d);
    // Without a connection no script runs, but the settings made above stay in force.
    if (r < 0)
        return r;
    // Modems report the link's rate (14400, 26400, 28800, 33600, ...) while
    // their port runs at a fixed speed: only a speed of the table is taken
    // as the port's.
    if (P_MAUTOBAUD[0] == 'Y' && r != 0 && table_speed(r)) {
        std::snprintf(P_BAUDRATE, PARM_LEN, "%d", r);
        port_init();
        core_hooks.mode_status();
    }
    if (d->script[0])
        do_script(d->script, d->user_name, d->password);
    return r;
}

void dialdir()
{
    DirScreen s;
    // Lives as long as the visit, so the next Find is handed the text of the last one.
    char find_text[128] = "";
    if (!s.open())
        return;

    bool first_pass = true;
    for (;;) {
        s.bar_on(cur_entry);
        // Remembers where the highlight was before the key, to tell afterwards whether it moved
        // and which row to restore.
        prev_entry = cur_entry;
        if (first_pass) {
            wredraw(s.w, 1);
            first_pass = false;
        }
        int k = getch();
        if (k < 0)
            k = ESC;
        int action = -1;   // menu item to carry out, or one of these:
        // Numbered from 100 to stay clear of the menu indices that share this variable.
        constexpr int ACT_LEAVE = 100, ACT_PGUP = 101, ACT_PGDN = 102;
        switch (k) {
        case K_UP:
        case 'k':
            if (cur_entry > 0)
                cur_entry--;
            break;
        case K_DN:
        case 'j':
            if (cur_entry < dial_count - 1)
                cur_entry++;
            break;
        case K_LT:
        case 'h':
            s.menu = s.menu == MENU_DIAL ? MENU_MANUAL : s.menu - 1;
            break;
        case K_RT:
        case 'l':
            s.menu = s.menu == MENU_MANUAL ? MENU_DIAL : s.menu + 1;
            break;
        case K_PGUP:
        case 2:
            action = ACT_PGUP;
            break;
        case K_PGDN:
        case 6:
            action = ACT_PGDN;
            break;
        case ' ': {
            dialent *d = dial_get(cur_entry);
            if (d) {
                d->flags ^= DE_TAG;
                int oldattr = s.w->attr;
                // The current row carries the highlight, so the mark is written in reverse to
                // match. Column 4 is where entry_row puts it, after a blank, the two-digit number
                // and another blank.
                s.w->attr = static_cast<signed char>(oldattr | ATTR_REVERSE);
                wlocate(s.w, 4, cur_entry - first_visible + 1);
                wputc(s.w, (d->flags & DE_TAG) ? 16 : ' ');
                s.w->attr = static_cast<signed char>(oldattr);
            }
            // Stepping down lets repeated presses of Space tag a run of entries.
            if (cur_entry < dial_count - 1)
                cur_entry++;
            break;
        }
        // A letter both moves the menu highlight and carries the item out, so a later Enter
        // repeats that item.
        case 'd': action = s.menu = MENU_DIAL; break;
        case 'f': action = s.menu = MENU_FIND; break;
        case 'a': action = s.menu = MENU_ADD; break;
        case 'e': action = s.menu = MENU_EDIT; break;
        case 'r': action = s.menu = MENU_REMOVE; break;
        case 'm': action = s.menu = MENU_MANUAL; break;
        case '\r':
        case '\n':
            action = s.menu;
            break;
        case ESC:
            action = ACT_LEAVE;
            break;
        default:
            break;
        }

        // The bar follows the current entry, and the list scrolls by one
        // when it leaves the visible rows.
        if (cur_entry != prev_entry || action >= 0)
            s.bar_off(prev_entry);
        // A key moves the highlight by at most one entry before this point, so one step of
        // scrolling is enough here and below. The paging actions set first_visible themselves.
        if (cur_entry < first_visible) {
            first_visible--;
            s.show_from(first_visible);
        }
        if (cur_entry - first_visible > s.rows() - 3) {
            first_visible++;
            s.show_from(first_visible);
        }
        if (cur_entry != prev_entry)
            s.bar_on(cur_entry);
        s.menu_highlight();

        // The highlight has been taken off by now when there is an action. Actions may therefore
        // change cur_entry and redraw freely; the top of the loop highlights the entry they leave
        // current.
        switch (action) {
        case ACT_LEAVE:
            s.save_if_changed();
            s.close();
            return;
        case ACT_PGUP:
            s.page_up();
            break;
        case ACT_PGDN:
            s.page_down();
            break;
        case MENU_DIAL: {
            s.close();
            s.save_if_changed();
            // The first tagged entry takes precedence over the highlighted one, which is used when
            // no entry is tagged. The screen is left whatever the outcome of the call.
            dialent *d = dial_list;
            while (d && !(d->flags & DE_TAG))
                d = d->next;
            if (!d)
                d = dial_get(cur_entry);
            if (d)
                dial_entry(d);
            return;
        }
        case MENU_FIND:
            s.find(find_text);
            break;
        case MENU_ADD:
            s.add();
            break;
        case MENU_EDIT:
            s.edit();
            break;
        case MENU_REMOVE:
            s.remove();
            break;
        case MENU_MANUAL:
            // Without the manual entry (no memory at start-up) there is
            // nothing to dial with.
            if (dial_manual == nullptr) {
                wbell();
                break;
            }
            if (input("Enter number", manual_number) == nullptr || manual_number[0] == 0)
                break;
            s.save_if_changed();
            s.close();
            // The number goes into the shared manual entry, which is passed straight to dial.
            // dial_entry is bypassed, so no entry's line settings, emulation or script are applied
            // here.
            strlcopy(dial_manual->number, manual_number);
            dial(dial_manual);
            return;
        default:
            break;
        }
    }
}

void dialone(const char *name)
{
    dialent *d = nullptr;
    int n = std::atoi(name);
    if (n != 0) {
        // Users count from 1 and dial_get from 0, so "3" asks for index 2. A negative number
        // matches nothing, and "0" is searched for as text.
        d = n > 0 ? dial_get(n - 1) : nullptr;
    } else {
        for (d = dial_list; d; d = d->next)
            if (std::strstr(d->name, name))
                break;
    }
    if (d) {
        sleep(1);
        dial_entry(d);
        return;
    }
    char q[128];
    // The limit of 93 makes the longest message fit exactly: 7 characters before the name, 27
    // after it and the terminator add up to 128.
    std::snprintf(q, sizeof q, "Entry \"%.93s\" not found. Enter dialdir?", name);
    if (ask(q, yes_no) == 0)
        dialdir();
}
