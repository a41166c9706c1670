// Line speeds in bits per second through the kernel's termios2 requests,
// which take any speed the driver can make; the POSIX interface knows only a
// fixed set of codes. Kept apart because the kernel's termios declarations
// cannot share a unit with the C library's.
#pragma once

// Puts the line at bps bits per second (input and output), the rest of its
// settings unchanged. 0, or -1 with errno set when the driver refuses.
extern int (*line_speed_set)(int fd, unsigned long bps);
// The output speed in force, in bits per second; -1 when it cannot be read.
extern long (*line_speed_get)(int fd);
