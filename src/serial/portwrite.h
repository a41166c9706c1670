// Writes to the serial port that never hold the program for long: a line
// that stops taking output (the host not reading, a device holding CTS low
// under hardware flow control, an XOFF that never ends) must leave the
// command key, signals and the exit working.
#pragma once

#include <cstddef>

// How long a write may wait for the line to take more (500 ms) before the
// line counts as stalled. While it is stalled, writes do not wait at all.
extern int port_write_wait_ms;

// Writes len bytes of buf to portfd, in order. False when the line took
// nothing for port_write_wait_ms: the rest is dropped (never sent later, so
// nothing arrives out of order) and the user is told once that the line is
// not taking output, naming flow control when it is on. A hard error loses
// the bytes as well but gives true: the port's reader reports a dead line.
bool m_write(const char *buf, size_t len);

// Makes fd (the port) non-blocking (on) or blocking, and remembers which:
// the port stays non-blocking while the program owns it, so a write needs
// no mode change; a program that borrows the line (a script, a transfer)
// gets it blocking for its run. fd -1 forgets (the port was closed).
void m_nonblock(int fd, bool on);

// Before the port is closed: output still queued that does not leave within
// a second is discarded, so the close does not wait for it (a serial driver
// waits up to half a minute).
void m_drop_stuck_output(int fd);
