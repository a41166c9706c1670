// Messages to the user that know whether the screen is up; see report.h.
#include "core/report.h"

#include "window/dialogs.h"
#include "window/screen.h"
#include "window/window.h"

#include <cstdarg>
#include <cstdio>

void report(const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (stdwin == nullptr) {
        std::fprintf(stderr, "velotra: %s\n", buf);
        std::fflush(stderr);
    }
    // Without a screen werror only waits, which is the pause wanted here.
    werror("%s", buf);
}

void report_stderr(const char *fmt, ...)
{
    if (stdwin)
        wclose(stdwin, 1);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
}
