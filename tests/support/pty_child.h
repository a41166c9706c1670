// A piece of the program run in a forked child with a pty of its own as its
// terminal, for tests that drive menus and dialogs with keys: the screen it
// draws is read through libvterm, and the child reports results as lines on
// a pipe.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>

#include "support/pty.h"
#include "support/vterm_screen.h"

namespace tst {

class PtyChild {
public:
    PtyChild(int rows, int cols);
    ~PtyChild();   // kills and reaps the child
    PtyChild(const PtyChild &) = delete;
    PtyChild &operator=(const PtyChild &) = delete;

    // Forks. The child has the pty as standard input and output, TERM=xterm
    // and no LINES or COLUMNS, and runs body with the write end of the report
    // pipe; body must end the child with _exit.
    void start(const std::function<void(int report_fd)> &body);

    void type(const std::string &keys) { pty_.send(keys); }
    // Closes the master: the child's terminal is gone.
    void hang_up();
    // Feeds what the child drew to the screen until it has been quiet.
    void pump();
    // Waits (with a deadline) until the screen shows `what` somewhere.
    bool shows(const std::string &what);
    // The next line the child reported, without its newline: "(no answer)"
    // after timeout_ms without a word, what came, or "(child ended)", when
    // the pipe closes first. The screen is brought up to date.
    std::string report(int timeout_ms);

    VScreen &vt() { return vt_; }
    // Every byte the child wrote to its terminal so far.
    const std::string &written() const { return written_; }

protected:
    Pty pty_;
    VScreen vt_;
    pid_t pid_ = -1;
    int out_ = -1;
    std::string text_, written_;
};

// Writes one line of report, ending the child if the pipe is gone.
void report_line(int fd, const std::string &text);

} // namespace tst
