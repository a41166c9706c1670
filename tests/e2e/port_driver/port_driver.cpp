// Test driver: opens the port the way start-up does, as whatever user runs
// it (a set-id copy for the privilege tests), reports what it sees, holds the
// port for a while, then releases it the way the exit paths do.
//
//   port_driver PORT LOCKDIR LOGIN [-o] [--hold MS] [--start FILE] [--until FILE] [--callout CMD]
//
// --start waits until FILE exists, so several drivers can start at once;
// --until holds the port until FILE exists (at most 20 seconds).
// Output on standard output, one item a line:
//   rc=<open_term result>
//   ids=<real uid> <effective uid> <real gid> <effective gid>
//   pid=<process id>
//   owner=<uid>:<gid>          the device's owner while open (when open)
//   lock=<lock file text>      read back just before releasing
//   released ids=...           after giving the port back
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "config/params.h"
#include "base/util.h"
#include "exec/runner.h"
#include "serial/port.h"
#include "base/privs.h"

namespace {

void print_ids(const char *label)
{
    std::printf("%sids=%d %d %d %d\n", label, (int)getuid(), (int)geteuid(), (int)getgid(), (int)getegid());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: port_driver PORT LOCKDIR LOGIN [-o] [--hold MS] [--start FILE] [--until FILE] [--callout CMD]\n");
        return 2;
    }
    params_reset();
    strlcopy(P_PORT, argv[1]);
    strlcopy(P_LOCK, argv[2]);
    strlcopy(username, argv[3]);
    P_CALLOUT[0] = '\0';
    int doinit = 1;
    long hold_ms = 0;
    const char *start = nullptr, *until = nullptr;
    for (int i = 4; i < argc; i++) {
        if (!std::strcmp(argv[i], "-o"))
            doinit = 0;
        else if (!std::strcmp(argv[i], "--hold") && i + 1 < argc)
            hold_ms = std::atol(argv[++i]);
        else if (!std::strcmp(argv[i], "--start") && i + 1 < argc)
            start = argv[++i];
        else if (!std::strcmp(argv[i], "--until") && i + 1 < argc)
            until = argv[++i];
        else if (!std::strcmp(argv[i], "--callout") && i + 1 < argc)
            strlcopy(P_CALLOUT, argv[++i]);
    }
    real_uid = getuid();
    real_gid = getgid();
    eff_uid = geteuid();
    eff_gid = getegid();

    if (start) {
        struct stat sb;
        while (stat(start, &sb) < 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    port_run_callout = fastsystem;
    int rc = open_term(doinit);
    std::printf("rc=%d\npid=%d\n", rc, (int)getpid());
    print_ids("");
    if (rc < 0)
        return 1;
    struct stat sb;
    if (fstat(portfd, &sb) == 0)
        std::printf("owner=%d:%d\n", (int)sb.st_uid, (int)sb.st_gid);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
    for (int i = 0; until && i < 20000 && access(until, F_OK) < 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    set_privs();
    if (lockfile[0]) {
        char text[128] = "";
        if (FILE *fp = std::fopen(lockfile, "r")) {
            if (!std::fgets(text, sizeof text, fp))
                text[0] = '\0';
            std::fclose(fp);
        }
        std::printf("lock=%s", text);
    }
    lockfile_remove();
    port_close();
    drop_privs();
    print_ids("released ");
    return 0;
}
