// Ready-made dialogs built on windows: message boxes, questions with a row of
// choices, a one-line prompt, the line editor, pop-up menus and the highlight
// bar of menus and lists.
#pragma once

struct WIN;

// Opens a message box with the formatted text (cut to 127 characters) in the
// middle of the screen and returns it; the caller closes it with wclose(w, 1).
// Null before the screen is initialised or when the window cannot be opened.
WIN *tell(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Shows a message box for two seconds, then closes it. Before the screen is
// initialised it only waits.
void werror(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Puts message boxes under report(): the program calls it once as it starts.
void report_through_window();

// Asks a question with a row of choices (a null-terminated list, one slot of
// 10 columns each). Returns the index of the choice taken, -1 when cancelled.
int ask(const char *question, const char *const *choices);

// One-line prompt. s is a 128-byte buffer holding the default answer; returns
// s with the answer, or null when cancelled (s then still holds the default).
char *input(const char *question, char *s);

// Line editor at the cursor of w: vis columns visible, s a buffer of size
// bytes. Returns 0 when accepted with Enter (s updated), -1 on ESC (s as it was).
// The first key decides what happens to the text shown: a key from 0 to 255
// other than BS, LF, CR and ESC empties the field first (typing replaces it),
// while moving or deleting keeps it for editing. masked shows every character
// as "*" (passwords): the text itself is never drawn.
int wgets(WIN *w, char *s, int vis, int size, bool masked = false);

// Pop-up menu at inner column x, row y; items is null-terminated, funcs (or
// null) holds one function per item (null for none), called with the menu
// open. Returns 1..n for the item chosen, 0 when cancelled, -1 when the
// window cannot be opened.
int wselect(int x, int y, const char *const *items, void (*const *funcs)(),
            const char *title, int attr, int fg, int bg);

// Highlights (attr with ATTR_REVERSE) or un-highlights row y of w.
void wcurbar(WIN *w, int y, int attr);

// How long werror keeps its message up, in milliseconds. Tests shorten it.
extern int werror_wait_ms;
