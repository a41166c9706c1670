// The modem simulator in the background for a test: a phone book, a log of
// what it was told and a raw log of every byte it received, in a directory
// of its own. The constructor returns once the simulator has printed the
// path of its line (or has failed to start: then line is empty); the
// destructor stops it.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>

#include "support/run.h"

namespace tst {

struct ModemSim {
    // Pty: the line is a fresh pseudo-terminal; Link: also a symbolic link
    // to it, whose path a configuration can name as the port.
    enum class Line { Pty, Link };

    TempDir dir{"velotra-sim"};
    pid_t pid = -1;
    std::string line;  // the slave path the simulator printed
    std::string link;  // with Line::Link: the link's path

    explicit ModemSim(const std::string &book, Line how = Line::Pty);
    ModemSim(const ModemSim &) = delete;
    ModemSim &operator=(const ModemSim &) = delete;
    ~ModemSim();  // stop()

    // Ends the simulator with SIGTERM (SIGKILL when it is still there two
    // seconds later); its exit status, 128 + signal when killed, -1 when it
    // was not running.
    int stop();

    std::string log() const;  // the log so far
    // Waits until the log holds what (at most the time given).
    bool logged(const std::string &what, std::chrono::milliseconds within = std::chrono::milliseconds(8000)) const;
    // Every byte received, once the simulator has been quiet for a moment.
    std::string raw() const;
};

} // namespace tst
