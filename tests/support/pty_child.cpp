/*
 * Runs a function in a forked child whose terminal is a pty, and lets the test play the user. Two
 * streams come back: terminal output, which pump() adds to written_ and feeds to the screen model,
 * and result lines on a pipe, which report() collects in text_. The screen changes only when
 * pump() runs, directly or through shows() and report().
 */
#include "support/pty_child.h"

#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tst {

using namespace std::chrono_literals;

PtyChild::PtyChild(int rows, int cols) : pty_(open_pty(rows, cols)), vt_(rows, cols) {}

PtyChild::~PtyChild()
{
    if (pid_ > 0) {
        // Killed first so that waitpid can't block; a child that has already ended is still
        // unreaped, so its pid is still its own.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
        close(out_);
}

void PtyChild::start(const std::function<void(int)> &body)
{
    int p[2];
    if (pipe(p) < 0)
        abort();
    pid_ = fork();
    if (pid_ == 0) {
        dup2(pty_.slave, 0);
        dup2(pty_.slave, 1);
        // If the child kept a master of its own, hang_up() in the parent would not take the
        // terminal away.
        close(pty_.master);
        close(pty_.slave);
        close(p[0]);
        setenv("TERM", "xterm", 1);
        // Curses prefers these variables to the window size set on the pty.
        unsetenv("LINES");
        unsetenv("COLUMNS");
        body(p[1]);
        _exit(0);
    }
    // Leaves the child with the only write end, so report() sees end of file when the child ends.
    close(p[1]);
    out_ = p[0];
}

void PtyChild::hang_up()
{
    close(pty_.master);
    // Turns later pump() calls into no-ops and stops the Pty from closing the descriptor again.
    pty_.master = -1;
}

void PtyChild::pump()
{
    if (pty_.master < 0)
        return;
    std::string got = drain(pty_.master, 60ms, 3000ms);
    written_ += got;
    vt_.feed(got);
}

bool PtyChild::shows(const std::string &what)
{
    // A silent child costs about 60 ms a round, so giving up takes some 3.6 seconds; steady output
    // makes rounds longer.
    for (int i = 0; i < 60; i++) {
        pump();
        if (vt_.contains(what))
            return true;
    }
    return false;
}

std::string PtyChild::report(int timeout_ms)
{
    while (text_.find('\n') == std::string::npos) {
        pollfd pfd = {out_, POLLIN, 0};
        // The time limit starts afresh with each piece that arrives.
        if (poll(&pfd, 1, timeout_ms) <= 0)
            return "(no answer)";
        char b[1024];
        ssize_t n = read(out_, b, sizeof b);
        if (n <= 0) {
            std::string partial = text_;
            text_.clear();
            return partial.empty() ? "(child ended)" : partial;
        }
        text_.append(b, static_cast<size_t>(n));
    }
    size_t nl = text_.find('\n');
    std::string line = text_.substr(0, nl);
    // Lines read along with this one stay in text_ for the next calls.
    text_.erase(0, nl + 1);
    pump();
    return line;
}

void report_line(int fd, const std::string &text)
{
    std::string l = text + "\n";
    if (write(fd, l.data(), l.size()) < 0)
        _exit(2);
}

} // namespace tst
