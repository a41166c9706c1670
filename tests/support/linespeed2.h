// The speed a serial line runs at, in bits per second, as the kernel's
// termios2 request reports it (the POSIX interface shows only speed codes).
#pragma once

namespace tst {

// Output speed of the terminal fd (a pty master reports its slave's); -1 on
// error.
long termios2_speed(int fd);

} // namespace tst
