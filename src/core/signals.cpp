// Signal handlers and the one way out on errors. Whatever ends the program
// leaves the serial port as it was found, removes the lock file and gives the
// terminal back.
#include "core/signals.h"

#include <fcntl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "config/params.h"
#include "core/options.h"
#include "core/startup.h"
#include "core/status.h"
#include "core/term.h"
#include "dial/modem.h"
#include "exec/runner.h"
#include "exec/script.h"
#include "keys/sysdep2.h"
#include "serial/inputwait.h"
#include "serial/linelog.h"
#include "serial/port.h"
#include "base/privs.h"
#include "serial/sysdep1.h"
#include "window/dialogs.h"
#include "base/session.h"
#include "window/screen.h"
#include "window/window.h"

// Set once an orderly exit has begun from a fatal signal: a second one must
// not run the exit again over half-released state.
static volatile sig_atomic_t dying;

volatile int size_changed = 0;

// The program's own process. A child between its fork and its exec still
// has these handlers, but the program's clean-up is not its to do: it would
// remove the parent's lock, run callin and give the device away while the
// parent goes on using the port. A signal there gets its default action.
static pid_t main_pid;

// Gives sig its default action and lets it through at once (a handler runs
// with its own signal blocked).
static void default_action(int sig)
{
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

static bool in_child(int sig)
{
    if (main_pid == 0 || getpid() == main_pid)
        return false;
    default_action(sig);
    return true;
}

void leave(const char *msg)
{
    leave_within(LEAVE_MS);
    end_script_group();
    if (stdwin)
        wclose(stdwin, 1);
    if (portfd >= 0)
        m_restorestate(portfd);
    log_close();
    set_privs();
    lockfile_remove();
    // The device goes back to its owner through the open descriptor, so the
    // port is closed only after that.
    port_close();
    run_callin();
    // A terminal that stopped reading must not keep us at the last word.
    int fl = scr_gave_up() ? fcntl(2, F_GETFL) : -1;
    if (fl >= 0)
        fcntl(2, F_SETFL, fl | O_NONBLOCK);
    fputs(msg, stderr);
    fflush(stderr);
    if (fl >= 0)
        fcntl(2, F_SETFL, fl);
    exit(1);
}

void sig_fatal(int sig)
{
    if (in_child(sig))
        _exit(128 + sig);
    if (dying) {
        // Already on the way out: give the terminal its modes back, free
        // the port's lock and give the device back to its owner as far as
        // that can be done from here, and go at
        // once rather than run the exit again over half-released state.
        setcbreak(0);
        end_script_group(true);
        set_privs();
        lockfile_remove();
        port_giveback();
        _exit(1);
    }
    dying = 1;
    leave_within(LEAVE_MS);
    // A second signal, the same one included, must be able to cut the
    // exit short (the handler runs with its own signal blocked).
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    // A script still on the line would go on using the port after us.
    end_script_group();
    if (stdwin)
        werror("Killed by signal %d !\n", sig);
    keyboard(KBD_END, 0);
    hangup();
    modemreset();
    leave("\n");
}

void sig_suspend(int)
{
    if (in_child(SIGTSTP))
        return;
    // On the way out the screen has been given back already (callin may be
    // running): then there is nothing to hand over or repaint, just stop.
    bool screen = stdwin != nullptr;
    if (screen)
        wleave();
    signal(SIGTSTP, SIG_DFL);
    static const char msg[] = "Suspended. Type \"fg\" to resume.\n";
    if (screen) {
        ssize_t r = write(1, msg, sizeof msg - 1);
        (void)r;
    }
    // The handler runs with SIGTSTP blocked: let the stop through now.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    kill(getpid(), SIGTSTP);
    // Stopped here until continued.
    signal(SIGTSTP, sig_suspend);
    if (!screen)
        return;
    wreturn();
    term_resume_modes();
    if (use_status && st)
        show_status();
}

void sig_winch(int)
{
    size_changed = 1;
    signal(SIGWINCH, sig_winch);
}

// Signals before install_signals keep their default actions, but one that
// ends the program while the screen is up (in the setup menus, say) first
// gives the user's terminal back: the screen is closed, then the signal does
// what it would have done.
static void sig_screen(int sig)
{
    if (in_child(sig))
        return;
    static volatile sig_atomic_t closing;
    if (!closing) {
        closing = 1;
        if (stdwin)
            wclose(stdwin, 1);
    } else {
        // Another one while the screen was being closed: the modes at least.
        setcbreak(0);
    }
    default_action(sig);
    _exit(128 + sig);
}

void install_screen_guard()
{
    main_pid = getpid();
    // Every signal whose default action ends the process. One ignored by
    // whoever started us stays ignored.
    static const int ending[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                 SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                                 SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
                                 SIGSYS};
    for (int sig : ending) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
            signal(sig, sig_screen);
    }
}

void install_signals()
{
    main_pid = getpid();
    for (int i = 1; i <= 32; i++) {
        if (i == SIGCHLD || i == SIGCONT || i == SIGKILL || i == SIGSTOP)
            continue;
        signal(i, sig_fatal);
    }
    // A log past the file-size limit stops with a message of its own.
    if (log_active())
        signal(SIGXFSZ, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTSTP, sig_suspend);
    signal(SIGTTIN, SIG_IGN);
    signal(SIGTTOU, SIG_IGN);
    signal(SIGWINCH, sig_winch);
}
