// File transfers through the protocol table. The transfer program owns the
// line while it runs (standard input and output, unless the entry says it
// opens the line itself); velotra only shows its messages, waits, and puts
// the line's settings back afterwards.
#include "exec/transfer.h"

#include <cstdio>
#include <cstring>
#include <termios.h>
#include <unistd.h>

#include "config/params.h"
#include "base/options.h"
#include "base/session.h"
#include "base/util.h"
#include "exec/script.h"
#include "keys/sysdep2.h"
#include "serial/inputwait.h"
#include "serial/port.h"
#include "base/privs.h"
#include "window/dialogs.h"
#include "window/window.h"

namespace {

constexpr int ENTRIES = 12;

// An entry is "YUNYname": need name, direction, full screen, I/O redirected.
bool in_use(int n) { return std::strlen(P_PNAME(n)) > 4; }
char direction(int n) { return P_PNAME(n)[1]; }

// The window the program's messages are shown in, line by line.
WIN *msgwin;

void show_messages(const char *buf, size_t n)
{
    if (!msgwin)
        return;
    for (size_t i = 0; i < n; i++) {
        char c = buf[i];
        if (c == '\r' || c == '\n' || c == '\b' || (c >= 32 && c < 127))
            wputc(msgwin, static_cast<unsigned char>(c));
    }
}

// dir with "~" taken as the home directory; a relative one lies under the
// home directory. "" stays "" (the current directory).
bool expand_dir(const char *dir, char *out, size_t size)
{
    if (dir[0] == 0) {
        out[0] = 0;
        return true;
    }
    if (dir[0] == '/')
        return fmt_fits(out, size, "%s", dir);
    if (dir[0] == '~' && (dir[1] == '/' || dir[1] == 0))
        return fmt_fits(out, size, "%s%s", home_dir, dir + 1);
    return fmt_fits(out, size, "%s/%s", home_dir, dir);
}

// The file name as the shell is to see it: one word in single quotes.
bool quote(const char *name, char *out, size_t size)
{
    size_t k = 0;
    auto put = [&](char c) {
        if (k + 1 >= size)
            return false;
        out[k++] = c;
        return true;
    };
    if (!put('\''))
        return false;
    for (const char *p = name; *p; p++) {
        if (*p == '\'') {
            for (const char *q = "'\\''"; *q; q++)
                if (!put(*q))
                    return false;
        } else if (!put(*p)) {
            return false;
        }
    }
    if (!put('\''))
        return false;
    out[k] = 0;
    return true;
}

// Asks for the file name; for an upload it must be readable by the user.
// False when the user gave up or the file cannot be read (after a message).
bool ask_name(char dir, const char *workdir, char *name, size_t size)
{
    char answer[128] = "";
    if (!input(dir == 'U' ? "Send which file?" : "Receive as which file?", answer) || answer[0] == 0)
        return false;
    bool ok = answer[0] == '~' && (answer[1] == '/' || answer[1] == 0)
                  ? fmt_fits(name, size, "%s%s", home_dir, answer + 1)
                  : fmt_fits(name, size, "%s", answer);
    if (!ok) {
        werror("The file name is too long");
        return false;
    }
    if (dir != 'U')
        return true;
    char path[512];
    if (name[0] != '/' && workdir[0] ? !fmt_fits(path, sizeof path, "%s/%s", workdir, name)
                                     : !fmt_fits(path, sizeof path, "%s", name)) {
        werror("The file name is too long");
        return false;
    }
    if (with_user_ids([&] { return access(path, R_OK); }) != 0) {
        werror("Cannot read %.60s", name);
        return false;
    }
    return true;
}

// Runs entry n: asks for a name when it needs one, then the program.
void run_entry(int n)
{
    const char *entry = P_PNAME(n);
    const char dir = direction(n);
    char workdir[256];
    if (!expand_dir(dir == 'U' ? P_UPDIR : P_DOWNDIR, workdir, sizeof workdir)) {
        werror("The %s directory name is too long", dir == 'U' ? "upload" : "download");
        return;
    }
    char cmd[PARM_LEN + 512];
    strlcopy(cmd, P_PPROG(n));
    if (entry[0] == 'Y') {
        char name[256], quoted[400];
        if (!ask_name(dir, workdir, name, sizeof name))
            return;
        if (!quote(name, quoted, sizeof quoted) ||
            !fmt_fits(cmd, sizeof cmd, "%s %s", P_PPROG(n), quoted)) {
            werror("The file name is too long");
            return;
        }
    }

    LineProgram prog;
    prog.cmd = cmd;
    prog.dir = workdir;
    prog.line_io = entry[3] != 'N';
    prog.show = show_messages;
    prog.watch_keys = true;
    const bool full = entry[2] == 'Y';

    // The program may change the line's settings; they are put back after.
    termios saved;
    bool have_saved = tcgetattr(portfd, &saved) == 0;

    int status;
    if (full) {
        // The screen is the program's while it runs; its messages go
        // straight to the terminal.
        wleave();
        setcbreak(1);
        prog.err_fd = scr_outfd;
        status = run_line_program(prog);
        wreturn();
    } else {
        int w = COLS > 72 ? 70 : COLS - 4;
        int l = (COLS - w) / 2;
        int rows = LINES > 16 ? 8 : 4;
        int t = (LINES - rows) / 2 - 1;
        msgwin = wopen(l, t, l + w - 1, t + rows - 1, BORDER_SINGLE, dialog_attr, menu_fg, menu_bg, 1, 0, 1);
        char title[80];
        std::snprintf(title, sizeof title, " %.20s %s (Ctrl-C stops) ", entry + 4,
                      dir == 'U' ? "upload" : "download");
        if (msgwin)
            wtitle(msgwin, TITLE_CENTER, title);
        status = run_line_program(prog);
    }
    bool aborted = line_program_killed();
    // Nothing of the program outlives the transfer.
    end_script_group(aborted);
    if (have_saved)
        tcsetattr(portfd, TCSANOW, &saved);
    if (status == -1) {
        if (msgwin)
            wclose(msgwin, 1);
        msgwin = nullptr;
        return;
    }

    const char *result = transfer_result(status, aborted);
    if (msgwin) {
        wputs(msgwin, "\r\n");
        wputs(msgwin, result);
        wflush();
        // Until a key (which only closes the window), or for a few seconds.
        if (check_io(-1, 0, 3000, nullptr, nullptr) & IO_KEYBOARD)
            keyboard(KBD_READ, 0);
        wclose(msgwin, 1);
        msgwin = nullptr;
    } else {
        werror("%s", result);
    }
}

} // namespace

const char *transfer_result(int status, bool aborted)
{
    static char buf[48];
    if (aborted)
        return "Transfer aborted";
    if (status == 0)
        return "Transfer complete";
    int code = status & 0xff;
    int sig = (status >> 8) & 0xff;
    if (sig)
        std::snprintf(buf, sizeof buf, "Transfer failed: signal %d", sig);
    else
        std::snprintf(buf, sizeof buf, "Transfer failed: status %d", code);
    return buf;
}

int protocol_download_entry(char letter)
{
    if (letter < 'A' || letter >= 'A' + ENTRIES)
        return -1;
    int n = letter - 'A';
    return in_use(n) && direction(n) == 'D' ? n : -1;
}

int transfer_run(char dir)
{
    const char *items[ENTRIES + 1];
    char labels[ENTRIES][24];
    int which[ENTRIES];
    int k = 0;
    for (int n = 0; n < ENTRIES; n++) {
        if (!in_use(n) || direction(n) != dir)
            continue;
        std::snprintf(labels[k], sizeof labels[k], " %c  %.16s ", 'A' + n, P_PNAME(n) + 4);
        items[k] = labels[k];
        which[k++] = n;
    }
    items[k] = nullptr;
    if (k == 0) {
        werror("No protocol to %s with", dir == 'U' ? "send" : "receive");
        return 0;
    }
    int c = wselect(COLS / 2 - 12, LINES / 2 - k / 2 - 1, items, nullptr, dir == 'U' ? "Upload" : "Download",
                    dialog_attr, menu_fg, menu_bg);
    if (c >= 1 && c <= k)
        run_entry(which[c - 1]);
    return 0;
}

int transfer_autostart(char letter)
{
    int n = protocol_download_entry(letter);
    if (n >= 0)
        run_entry(n);
    return 0;
}
