// Key decoding: turns the bytes of the user's terminal into one key code per
// call, recognising the function, cursor and editing keys of the terminal
// description and ESC-prefixed Meta keys.
#pragma once

// Key codes returned by getch(): 0-255 are the bytes themselves.
inline constexpr int K_F1 = 257;   // K_F1 + n - 1 is function key n, up to K_F10
inline constexpr int K_F2 = 258;
inline constexpr int K_F3 = 259;
inline constexpr int K_F4 = 260;
inline constexpr int K_F5 = 261;
inline constexpr int K_F6 = 262;
inline constexpr int K_F7 = 263;
inline constexpr int K_F8 = 264;
inline constexpr int K_F9 = 265;
inline constexpr int K_F10 = 266;
inline constexpr int K_HOME = 267;
inline constexpr int K_PGUP = 268;
inline constexpr int K_UP = 269;
inline constexpr int K_LT = 270;
inline constexpr int K_RT = 271;
inline constexpr int K_DN = 272;
inline constexpr int K_END = 273;
inline constexpr int K_PGDN = 274;
inline constexpr int K_INS = 275;
inline constexpr int K_DEL = 276;
inline constexpr int K_F11 = 277;
inline constexpr int K_F12 = 278;
// The marks a terminal puts around pasted text once asked (scr_paste).
inline constexpr int K_PASTE_BEGIN = 279;
inline constexpr int K_PASTE_END = 280;
inline constexpr int K_META = 512; // K_META + c: c typed with Meta/Alt (ESC, c)

// Command key value, 1 = Ctrl-A (keyboard(KBD_COMMAND_KEY) sets it). The
// decoder looks at it: with ESC as the command key, ESC and a key are not
// taken as one Meta key.
extern int escape;

// The screen driver has loaded the terminal description: getch takes the
// key strings from it rather than loading it again.
void keys_termcap_loaded();

// Non-zero while the decoder holds keyboard bytes it has read but not yet
// returned; such bytes are invisible to select(), so waits must not block.
extern int io_pending;

// Reads one key from descriptor 0 and returns its code; blocks until a key is
// available. At end of input or on a read error with nothing collected it
// returns -1 (and keeps returning -1 while the keyboard stays unreadable).
int getch();

// Stores the next keyboard byte in *c; returns the byte count of the read that
// delivered it, 0 at end of input, negative on error.
int cread(char *c);

// 1 when descriptor 0 is the Linux console (keyboard-LED query), else 0.
int testconsole();

// Console check used when the key table is loaded; points at testconsole.
// Tests replace it to exercise the console rules away from a real console.
extern int (*keys_console_probe)();
