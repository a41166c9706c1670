// Pseudo-terminal helpers for tests: a pty pair stands in for a serial line or
// for the user's terminal.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace tst {

struct Pty {
    int master = -1;
    int slave = -1;          // kept open by default so the master never sees EIO
    std::string slave_path;

    Pty() = default;
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;
    Pty(Pty &&o) noexcept;
    Pty &operator=(Pty &&o) noexcept;
    ~Pty();

    void close_slave();
    void set_size(int rows, int cols);
    // Writes all of s to the master (what the far end sends).
    void send(const std::string &s);
};

// Opens a pty pair with the given window size. The slave is left in raw mode
// when raw is set, otherwise with the kernel's default modes.
Pty open_pty(int rows = 24, int cols = 80, bool raw = false);

// Reads what is available on fd within the deadline, appending to out; returns
// early once pred(out) holds. Returns pred(out) (or true when no predicate).
bool read_until(int fd, std::string &out, std::chrono::milliseconds deadline,
                const std::function<bool(const std::string &)> &pred = nullptr);

// Reads whatever arrives until the line has been quiet for `quiet`.
std::string drain(int fd, std::chrono::milliseconds quiet = std::chrono::milliseconds(100),
                  std::chrono::milliseconds max = std::chrono::milliseconds(5000));

} // namespace tst
