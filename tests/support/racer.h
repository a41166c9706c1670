// Programs started at the same moment, each on a terminal of its own: for
// tests of what happens when several reach for one port together.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "support/pty.h"

namespace tst {

struct Racer {
    Pty tty = open_pty(25, 80, false);
    std::string err_path;   // its standard error goes here
    pid_t pid = -1;
    int status = -2;        // exit status once reaped; -1 killed by a signal
};

// Forks a child that takes r's terminal as its controlling terminal, becomes
// uid/gid when they are not ours already, waits until the file `go` exists
// and then runs argv[0] with argv and env.
void start_racer(Racer &r, const std::string &go, uid_t uid, gid_t gid, const std::vector<std::string> &argv,
                 const std::vector<std::string> &env);

// Reads every racer's terminal (so none blocks on a full one) and reaps
// whoever ends, until pred holds or the deadline passes.
bool pump_racers(Racer *rs, int n, const std::function<bool()> &pred, std::chrono::milliseconds d);

} // namespace tst
