/*
 * Runs the modemsim tool as a child process and talks to it through files in a temporary
 * directory. The constructor writes the phone book, forks, and waits for the first line on the
 * child's standard output, which is the path tests open. After that the tool's log and raw log are
 * read back from disk, by polling, while it runs. stop() ends and reaps the child and may be
 * called before the destructor does so again.
 */
#include "support/modemsim.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "support/pty.h"

namespace tst {

ModemSim::ModemSim(const std::string &book, Line how)
{
    write_file(dir.file("book"), book);
    if (how == Line::Link)
        link = dir.file("ttyS9");
    int o[2];
    // On failure pid stays -1 and line empty, which stop() and the callers take as "not running".
    if (pipe(o) != 0)
        return;
    pid = fork();
    if (pid == 0) {
        dup2(o[1], 1);
        // Drops both pipe ends and whatever else the test has open, such as pty descriptors, which
        // would otherwise stay open as long as the simulator lives.
        for (int fd = 3; fd < 1024; fd++)
            close(fd);
        std::string b = dir.file("book"), l = dir.file("log"), r = dir.file("raw");
        if (link.empty())
            execl(TOOLS_BIN_DIR "/modemsim", "modemsim", "--book", b.c_str(), "--log", l.c_str(), "--raw-log",
                  r.c_str(), (char *)nullptr);
        else
            execl(TOOLS_BIN_DIR "/modemsim", "modemsim", "--book", b.c_str(), "--log", l.c_str(), "--raw-log",
                  r.c_str(), "--link", link.c_str(), (char *)nullptr);
        // Reached only when execl fails; _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    // With the parent's copy closed, a child that dies early gives end of file at once instead of
    // costing the full five seconds.
    close(o[1]);
    std::string first;
    read_until(o[0], first, std::chrono::milliseconds(5000),
               [](const std::string &s) { return s.find('\n') != std::string::npos; });
    close(o[0]);
    if (first.find('\n') != std::string::npos)
        line = first.substr(0, first.find('\n'));
}

ModemSim::~ModemSim()
{
    stop();
}

int ModemSim::stop()
{
    // Also keeps kill() from being called with -1, which would signal every process the user may
    // reach.
    if (pid <= 0)
        return -1;
    kill(pid, SIGTERM);
    int st = 0;
    pid_t r = 0;
    // 200 rounds of 10 ms make the two seconds; waitpid returns 0 while the child still runs.
    for (int i = 0; i < 200 && (r = waitpid(pid, &st, WNOHANG)) == 0; i++)
        usleep(10000);
    if (r != pid) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
    }
    pid = -1;
    // A child ended by SIGKILL (9) gives 137.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

std::string ModemSim::log() const
{
    return file_exists(dir.file("log")) ? read_file(dir.file("log")) : "";
}

bool ModemSim::logged(const std::string &what, std::chrono::milliseconds within) const
{
    auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end) {
        if (log().find(what) != std::string::npos)
            return true;
        usleep(10000);
    }
    // One last look, for text that came during the final sleep or when within is zero.
    return log().find(what) != std::string::npos;
}

std::string ModemSim::raw() const
{
    // Differs from an empty log, so even then two equal readings 50 ms apart are needed. After 100
    // rounds, about five seconds, the latest reading is returned though it may still be growing.
    std::string last = "-";
    for (int i = 0; i < 100; i++) {
        std::string now = file_exists(dir.file("raw")) ? read_file(dir.file("raw")) : "";
        if (now == last)
            return now;
        last = now;
        usleep(50000);
    }
    return last;
}

} // namespace tst
