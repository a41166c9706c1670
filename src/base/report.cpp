// Messages to the user that know whether the screen is up; see report.h.
#include "base/report.h"

#include <cstdarg>
#include <cstdio>

ReportScreen report_screen;

static bool screen_up()
{
    return report_screen.up && report_screen.up();
}

void report(const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (!screen_up()) {
        std::fprintf(stderr, "velotra: %s\n", buf);
        std::fflush(stderr);
    }
    // Without a screen the box is only its pause, which is the pause wanted here.
    if (report_screen.box)
        report_screen.box(buf);
}

void report_stderr(const char *fmt, ...)
{
    if (screen_up() && report_screen.give_back)
        report_screen.give_back();
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
}
