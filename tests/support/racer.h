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

// Starts n racers on the same command at the same moment: all are forked
// first, then the file `go` is made. Racer i's standard error goes to
// err_prefix followed by i.
void start_together(Racer *rs, int n, const std::string &go, const std::string &err_prefix, uid_t uid, gid_t gid,
                    const std::vector<std::string> &argv, const std::vector<std::string> &env);

// The index of the first of n racers to end within the deadline, -1 when
// none did.
int first_to_end(Racer *rs, int n, std::chrono::milliseconds d);

// Sends r (one of the n racers) SIGTERM and gives it the deadline to end;
// kills it after that. True when it ended by itself.
bool end_racer(Racer *rs, int n, Racer &r, std::chrono::milliseconds d);

// Reads every racer's terminal (so none blocks on a full one) and reaps
// whoever ends, until pred holds or the deadline passes.
bool pump_racers(Racer *rs, int n, const std::function<bool()> &pred, std::chrono::milliseconds d);

} // namespace tst
