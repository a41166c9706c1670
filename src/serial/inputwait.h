// Waiting for input on the serial port and the keyboard, and the single entry
// point for keyboard control (reading keys, the command key, the Backspace code).
#pragma once

#include "keys/wkeys.h"     // escape

#include <cstddef>

// Operation codes of keyboard().
inline constexpr int KBD_HOLD = 1;          // terminal mode saw the command key; dialer takes keys
inline constexpr int KBD_CONTINUE = 6;      // terminal mode (re)starts its loop
inline constexpr int KBD_WAITING = 10;      // the dialer is about to wait
inline constexpr int KBD_COMMAND_KEY = 11;  // escape := value
inline constexpr int KBD_ERASE_KEY = 12;    // the emulator's Backspace code := value
inline constexpr int KBD_READ = 13;         // read one key and return its code
inline constexpr int KBD_BEGIN = 100;       // start-up, after the signal handlers
inline constexpr int KBD_END = 101;         // exit

// keyboard(KBD_READ) returns this when the keyboard reports end of input or a
// hard error (the user's terminal went away). The caller must not read again;
// the program leaves in order.
inline constexpr int KBD_EOF = -1;

// Result bits of check_io().
inline constexpr int IO_PORT = 1;       // the port is readable
inline constexpr int IO_KEYBOARD = 2;   // the keyboard is readable (or keys are pending)
// Set together with IO_PORT when check_io read the port for the caller and the
// read gave end of file or a hard error (line hung up, device unplugged, pty
// closed). The port will stay "readable" from now on: the caller must stop
// passing it to check_io (pass -1) and tell the user once, or it would spin.
// A read interrupted by a signal or that would block does not set it.
inline constexpr int IO_PORT_DEAD = 4;

// Waits up to tmout milliseconds (0 polls) until port_fd or kbd_fd (either
// may be -1 for "not watched") has something to read. When the keyboard is
// descriptor 0 and the key decoder holds bytes not yet returned, the keyboard
// counts as ready at once and the port is neither waited for nor read.
// With buf (size bytes, at least 2; 128 unless told) the port's bytes are read
// in the same call, one read of at most size - 1, and buf is zero-terminated
// after them; *count (when given) gets
// the read's result: the number of bytes, 0, or -1 on failure (0 when the port
// was not read). Returns IO_PORT | IO_KEYBOARD | IO_PORT_DEAD bits; 0 when the
// time-out passed or the wait failed (e.g. interrupted by a signal).
// Bytes given back are returned first: see port_unread.
int check_io(int port_fd, int kbd_fd, int tmout, char *buf, int *count, int size = 128);

// check_io for a port known to be ready, without the wait: reads port_fd
// (size bytes of buf, as check_io) at once and returns IO_PORT, with
// IO_PORT_DEAD as check_io would. For a line that has just filled a read
// and holds more as good as certainly; the descriptor must be in
// non-blocking mode (a line with nothing to read gives *count -1).
int read_port_now(int port_fd, char *buf, int *count, int size);

// Gives back n bytes the caller read from port_fd but did not use (the dialer
// reads past the modem's connect line: a banner sent with it). They are added
// after any given back before. The next check_io that watches port_fd reports
// the port ready without waiting and, given a buffer, returns them in place of
// a read, without logging them again (check_io logged them when it read them).
// With lf_owed the last byte used was a CR: an LF that the port delivers next
// (after the given-back bytes) ends the same line and is dropped. At most
// PORT_UNREAD_MAX bytes are held; the dialer never has more.
inline constexpr std::size_t PORT_UNREAD_MAX = 512;
void port_unread(int port_fd, const char *buf, std::size_t n, bool lf_owed);
// Whether bytes given back for port_fd wait to be returned.
bool port_unread_pending(int port_fd);
// Takes up to size bytes given back for port_fd into buf; returns how many.
std::size_t port_unread_take(int port_fd, char *buf, std::size_t size);
// Forgets what was given back for port_fd (-1: whatever was). Called when
// the line's input is discarded (m_flush), the call hung up (DTR drop) and
// the port closed or opened: bytes read before that are not to be shown.
void port_unread_drop(int port_fd = -1);

// Keyboard control: see the KBD_ codes. Returns the key code for KBD_READ
// (KBD_EOF at end of input), 0 for every other code, known or not.
int keyboard(int op, int val);
