// Small helpers shared by every unit: base names, bounded copies, formatting
// that refuses to cut.
#include "base/util.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

const char *mbasename(const char *path)
{
    const char *s = std::strrchr(path, '/');
    return s ? s + 1 : path;
}

size_t strlcopy(char *dst, const char *src, size_t n)
{
    size_t len = std::strlen(src);
    if (n == 0)
        return len;
    size_t c = len < n - 1 ? len : n - 1;
    std::memmove(dst, src, c);
    dst[c] = 0;
    return len;
}

bool fmt_fits(char *dst, size_t n, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = std::vsnprintf(dst, n, fmt, ap);
    va_end(ap);
    return r >= 0 && static_cast<size_t>(r) < n;
}
