// Small helpers shared by every unit.
#pragma once

#include <cstddef>

// The part of path after its last "/", or path itself when it holds none.
// Points into path; nothing is copied.
const char *mbasename(const char *path);

// Copies src into dst of size n, cutting it to n-1 characters, always NUL-
// terminated. Returns the length of src (a result >= n means it was cut).
size_t strlcopy(char *dst, const char *src, size_t n);
template <size_t N> inline size_t strlcopy(char (&dst)[N], const char *src)
{
    return strlcopy(dst, src, N);
}

// Formats into dst of size n like snprintf. Returns false (dst holds the cut
// text) when the result did not fit: callers refuse rather than use a cut path.
bool fmt_fits(char *dst, size_t n, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
