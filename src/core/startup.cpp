// The back half of main: brings up port, screen, signal handlers, command
// key, terminal window and emulator, modem and dialing directory in a fixed
// order, runs terminal mode, and tears everything down in a fixed order.
#include "core/startup.h"

#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <unistd.h>

#include "config/params.h"
#include "menus/setup.h"
#include "core/commands.h"
#include "core/options.h"
#include "core/signals.h"
#include "core/status.h"
#include "core/term.h"
#include "base/util.h"
#include "dial/dialdir.h"
#include "dial/dirscreen.h"
#include "dial/dirscreen.h"
#include "dial/modem.h"
#include "emul/vt.h"
#include "exec/runner.h"
#include "exec/script.h"
#include "serial/inputwait.h"
#include "serial/linelog.h"
#include "serial/port.h"
#include "base/privs.h"
#include "serial/sysdep1.h"
#include "base/session.h"
#include "window/screen.h"
#include "window/window.h"

// The command key the escape-key parameter names: "^A" style gives the
// control key, a value beginning with "E" gives ESC (Meta sending an ESC
// prefix), anything else the eighth bit.
static int command_key_from_param(const char *k)
{
    if (k[0] == 'E')
        return 27;
    if (k[0] == '^')
        return k[1] & 0x1f;
    return 128;
}

void run_callin()
{
    // Once per run: a fatal signal while it runs ends the program through
    // leave, which must not start it a second time.
    static volatile sig_atomic_t started;
    if (P_CALLIN[0] == 0 || started)
        return;
    started = 1;
    char cmd[PARM_LEN];
    strlcopy(cmd, P_CALLIN);
    fastsystem(cmd);
}

int startup_main(const StartOptions &opt)
{
    // Before the port is touched: a log that cannot be written stops the
    // start with nothing changed.
    if (opt.log && log_open(opt.log, opt.log_stamps) < 0)
        return 1;
    line_reconnect = !opt.no_reconnect;

    if (!opt.setup && open_term(opt.doinit) < 0)
        return 1;

    mysetenv("TERM", term_type);

    if (win_init(term_fgcolor(), term_bgcolor(), 0) < 0)
        leave("");
    install_screen_guard();
    if (COLS < 40 || LINES < 10)
        leave("Sorry. Your screen is too small.\n");

    if (opt.setup) {
        if (config(1)) {
            wclose(stdwin, 1);
            return 0;
        }
        if (open_term(opt.doinit) < 0)
            return 1;
    }

    install_signals();
    term_watch_screen();
    keyboard(KBD_BEGIN, 0);

    if (strcmp(P_BACKSPACE, "BS") != 0)
        keyboard(KBD_ERASE_KEY, P_BACKSPACE[0] == 'B' ? 8 : 127);

    if (alt_override)
        keyboard(KBD_COMMAND_KEY, opt.keyval);
    else if (strcmp(P_ESCAPE_KEY, "^A") != 0)
        keyboard(KBD_COMMAND_KEY, command_key_from_param(P_ESCAPE_KEY));

    commands_start(opt);
    st = nullptr;
    us = nullptr;
    // Today's boards talk to a VT220 or an xterm; a modem session keeps
    // the VT102 it always had unless told otherwise.
    init_emul(opt.emulation ? opt.emulation : opt.device ? VT220 : VT102, 1);

    if (opt.doinit)
        modeminit();
    drop_privs();
    readdialdir();
    if (opt.dial_entry)
        dialone(opt.dial_entry);

    for (;;) {
        int c = do_terminal();
        // Without session commands every other letter just goes back to
        // terminal mode.
        if (session_commands && c != 'x' && c != 'X' && !terminal_gone)
            c = run_command(c);
        if (c == 'x' || c == 'X') {
            leave_within(LEAVE_MS);
            end_script_group();
            if (online >= 0)
                hangup();
            modemreset();
            break;
        }
    }

    m_restorestate(portfd);
    wclose(us, 0);
    us = nullptr;
    status_close(0);
    wclose(stdwin, 1);
    log_close();
    set_privs();
    keyboard(KBD_END, 0);
    lockfile_remove();
    port_close();
    run_callin();
    return terminal_gone ? 1 : 0;
}
