#include "serial/linelog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/privs.h"
#include "window/dialogs.h"

namespace {

int log_fd = -1;
bool with_stamps;
char log_path[4096];
int failed_err;           // errno of the write that stopped the log, 0 if none
bool failure_told;
bool paused;              // switched off by hand

bool removed_told;
bool closing;             // log_close runs: the screen may be gone
timespec last_check;      // when the file was last looked at

// Bytes not yet written. Big enough that a fast line costs few writes.
char pending[65536];
size_t npending;
timespec last_write;

// State of the line being stamped.
bool line_start = true;   // the next byte begins a line: stamp it first
bool held_cr;             // a CR waits to learn whether an LF follows

int open_log_file(const char *path, const char **why);
void check_removed();

void write_out()
{
    clock_gettime(CLOCK_MONOTONIC, &last_write);
    check_removed();
    size_t off = 0;
    while (off < npending && log_fd >= 0) {
        ssize_t n = write(log_fd, pending + off, npending - off);
        if (n >= 0) {
            off += static_cast<size_t>(n);
        } else if (errno != EINTR) {
            // Logging stops; the session goes on.
            failed_err = errno;
            close(log_fd);
            log_fd = -1;
        }
    }
    npending = 0;
}

void put(char c)
{
    if (npending == sizeof pending)
        write_out();
    pending[npending++] = c;
}

void put_stamp()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm tm;
    localtime_r(&now.tv_sec, &tm);
    char b[64];
    size_t n = strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S", &tm);
    n += static_cast<size_t>(std::snprintf(b + n, sizeof b - n, ".%03ld ", now.tv_nsec / 1000000));
    for (size_t i = 0; i < n; i++)
        put(b[i]);
}

// One received byte of a stamped log: lines end at LF, CR LF is one line
// end, every other byte (a lone CR included) is kept as it came.
void put_stamped(char c)
{
    if (held_cr) {
        held_cr = false;
        if (c == '\n') {
            put('\n');
            line_start = true;
            return;
        }
        put('\r');
    }
    if (line_start) {
        put_stamp();
        line_start = false;
    }
    if (c == '\r')
        held_cr = true;
    else {
        put(c);
        line_start = c == '\n';
    }
}

// The user's own file, whatever ids the program has: a log must never
// reach what only the program's ids may write. Not blocking, so a FIFO or
// a device cannot hang us. -1 with errno set, and a reason when the file is
// one a log must not go to.
int open_log_file(const char *path, const char **why)
{
    *why = nullptr;
    int fd = with_user_ids([path] {
        return open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
    });
    int err = errno;
    struct stat sb;
    bool fifo = fd >= 0 ? fstat(fd, &sb) == 0 && S_ISFIFO(sb.st_mode)
                        : err == ENXIO && with_user_ids([&] { return stat(path, &sb); }) == 0 &&
                              S_ISFIFO(sb.st_mode);
    *why = fifo ? "it is a FIFO" : fd >= 0 && isatty(fd) ? "it is a terminal" : nullptr;
    if (*why && fd >= 0) {
        close(fd);
        fd = -1;
    }
    errno = err;
    return fd;
}

// A log removed during the session would swallow every byte from then on:
// once a second its file is looked at, and a removed one is made again by
// name, under the same rules, and the user told once.
void check_removed()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (log_fd < 0 || closing || now.tv_sec - last_check.tv_sec < 1)
        return;
    last_check = now;
    struct stat sb;
    if (fstat(log_fd, &sb) != 0 || sb.st_nlink > 0)
        return;
    const char *why;
    int fd = open_log_file(log_path, &why);
    if (fd < 0) {
        failed_err = why ? EINVAL : errno;
        close(log_fd);
        log_fd = -1;
        return;
    }
    close(log_fd);
    log_fd = fd;
    if (!removed_told) {
        removed_told = true;
        werror("The log %.60s was removed; writing a new one", log_path);
    }
}

} // namespace

bool log_active()
{
    return log_fd >= 0;
}

int log_open(const char *path, bool stamps)
{
    if (std::strlen(path) >= sizeof log_path) {
        std::fprintf(stderr, "velotra: the log file name is too long\n");
        return -1;
    }
    const char *why;
    int fd = open_log_file(path, &why);
    if (fd < 0) {
        std::fprintf(stderr, "velotra: cannot log to %s: %s\n", path, why ? why : std::strerror(errno));
        return -1;
    }
    std::snprintf(log_path, sizeof log_path, "%s", path);
    log_fd = fd;
    with_stamps = stamps;
    tzset();
    clock_gettime(CLOCK_MONOTONIC, &last_write);
    last_check = last_write;
    // Past a file-size limit a write must fail (EFBIG, and logging stops
    // with one message) rather than end the session.
    signal(SIGXFSZ, SIG_IGN);
    return 0;
}

bool log_stopped()
{
    return log_fd < 0 && failed_err != 0;
}

int log_toggle()
{
    if (log_stopped())
        return -2;
    if (log_fd < 0)
        return -1;
    paused = !paused;
    if (paused)
        log_flush();
    return paused ? 0 : 1;
}

int log_is_on() { return log_fd >= 0 && !paused; }

void log_bytes(const char *buf, size_t n)
{
    if (log_fd < 0 || paused)
        return;
    for (size_t i = 0; i < n; i++) {
        if (with_stamps)
            put_stamped(buf[i]);
        else
            put(buf[i]);
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long ms = (now.tv_sec - last_write.tv_sec) * 1000LL + (now.tv_nsec - last_write.tv_nsec) / 1000000;
    if (ms >= 1000 && npending)
        write_out();
}

void log_flush()
{
    if (log_fd >= 0 && npending)
        write_out();
}

void log_report()
{
    if (!failed_err || failure_told)
        return;
    failure_told = true;
    werror("Cannot write the log %.60s: %.50s", log_path, std::strerror(failed_err));
}

void log_close()
{
    closing = true;
    if (log_fd >= 0) {
        if (held_cr)
            put('\r');
        held_cr = false;
        write_out();
        if (log_fd >= 0)
            close(log_fd);
        log_fd = -1;
    }
    if (failed_err && !failure_told) {
        failure_told = true;
        std::fprintf(stderr, "velotra: cannot write the log %s: %s\n", log_path, std::strerror(failed_err));
    }
}
