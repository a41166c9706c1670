// The program's signal handlers seen from a child it has forked but that has
// not run its program yet: the program's clean-up is not the child's to do.
#include "config/params.h"
#include "core/signals.h"
#include "base/util.h"
#include "serial/port.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

TEST(Signals, AChildBeforeItsExecGetsTheDefaultActions)
{
    tst::TempDir d("velotra-sig");
    std::string lock = d.file("LCK..ttyX"), marker = d.file("callin-ran");
    tst::write_file(lock, "  " + std::to_string(getpid()) + " velotra someone\n");
    params_reset();
    strlcopy(P_CALLIN, ("touch " + marker).c_str());
    strlcopy(lockfile, lock.c_str());
    install_signals();

    // (A stop cannot be checked the same way: in an orphaned process group,
    // as under some test runners, the kernel discards it.)
    for (int sig : {SIGTERM, SIGUSR1}) {
        SCOPED_TRACE(sig);
        pid_t c = fork();
        if (c == 0) {
            raise(sig);
            _exit(0);
        }
        int st = 0;
        ASSERT_EQ(waitpid(c, &st, 0), c);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << st;
        EXPECT_TRUE(tst::file_exists(lock)) << "the parent's lock was removed";
        EXPECT_FALSE(tst::file_exists(marker)) << "callin ran in the child";
    }

    for (int i = 1; i < 32; i++)
        if (i != SIGKILL && i != SIGSTOP)
            signal(i, SIG_DFL);
    lockfile[0] = '\0';
    params_reset();
}
