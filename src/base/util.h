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

// Puts code point c (below 0x110000) as UTF-8 at o (room for 4); returns the
// number of bytes. Inline: the screen driver calls it for every cell it sends.
inline int utf8_encode(char32_t c, char *o)
{
    if (c < 0x80) {
        o[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        o[0] = static_cast<char>(0xC0 | (c >> 6));
        o[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        o[0] = static_cast<char>(0xE0 | (c >> 12));
        o[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        o[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    o[0] = static_cast<char>(0xF0 | (c >> 18));
    o[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    o[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    o[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}
