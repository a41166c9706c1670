// Starting other programs: a command line run in a child and waited for (or
// left in the background), the words of a command, and the environment.
#include "exec/runner.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "config/params.h"
#include "base/util.h"
#include "serial/sysdep1.h"

extern char **environ;

namespace {

// The environment array mysetenv allocated last. The one the program started
// with, or one the C library made, is never ours to free.
char **own_environ;

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// A child started while the program holds its own ids gets only a known
// search path and the terminal type, so nothing from the user's environment
// steers the administrator's commands.
void reduce_environment()
{
    char term[256] = "";
    const char *t = std::getenv("TERM");
    if (t && strlcopy(term, t) >= sizeof term)
        t = nullptr;   // an over-long TERM is dropped rather than cut
    char path[256];
    size_t n = confstr(_CS_PATH, path, sizeof path);
    if (n == 0 || n > sizeof path)
        strlcopy(path, "/bin:/usr/bin");
    clearenv();
    setenv("PATH", path, 1);
    if (t)
        setenv("TERM", term, 1);
}

} // namespace

int split_words(char *line, char **words, int max)
{
    int n = 0;
    char *p = line;
    while (n < max) {
        while (is_blank(*p))
            p++;
        if (*p == '\0' || *p == '\n')
            break;
        char *start = p;
        char *out = p;
        char q = 0;
        while (*p && *p != '\n') {
            if (!q && is_blank(*p)) {
                p++;
                break;
            }
            if (!q && (*p == '\'' || *p == '"')) {
                q = *p++;
                continue;
            }
            if (q && *p == q) {
                q = 0;
                p++;
                continue;
            }
            *out++ = *p++;
        }
        *out = '\0';
        words[n++] = start;
    }
    if (n >= max)
        return -1;
    words[n] = nullptr;
    return n;
}

int exec_command(char *cmd)
{
    if (std::strpbrk(cmd, "~`$&*()=|{};?><")) {
        execl("/bin/sh", "sh", "-c", cmd, static_cast<char *>(nullptr));
        return -1;
    }
    char *w = cmd;
    for (char *r = cmd; *r; r++)
        if (*r != '\\')
            *w++ = *r;
    *w = '\0';
    char *words[127];
    int n = split_words(cmd, words, 127);
    if (n <= 0)
        return -1;
    execvp(words[0], words);
    return -1;
}

int fastsystem(char *cmd)
{
    bool background = false;
    char *amp = std::strrchr(cmd, '&');
    if (amp && amp[1] == '\0') {
        *amp = '\0';
        background = true;
    }

    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (geteuid() != getuid() || getegid() != getgid())
            reduce_environment();
        exec_command(cmd);
        _exit(255);
    }
    if (background)
        return 0;

    // Wait for this very child: a background command started earlier must
    // not be taken for it while it is still running.
    int status = 0;
    pid_t w;
    while ((w = m_wait(&status)) != pid)
        if (w < 0)
            return -1;
    return status;
}

int mysetenv(const char *name, const char *value)
{
    size_t ln = std::strlen(name);
    size_t lv = std::strlen(value);
    char *entry = static_cast<char *>(std::malloc(ln + lv + 2));
    if (!entry)
        return -1;
    std::memcpy(entry, name, ln);
    entry[ln] = '=';
    std::memcpy(entry + ln + 1, value, lv + 1);

    size_t count = 0;
    if (environ) {
        for (; environ[count]; count++) {
            if (std::strncmp(environ[count], name, ln) == 0 && environ[count][ln] == '=') {
                environ[count] = entry;
                return 0;
            }
        }
    }
    char **env = static_cast<char **>(std::malloc((count + 2) * sizeof(char *)));
    if (!env) {
        std::free(entry);
        return -1;
    }
    for (size_t i = 0; i < count; i++)
        env[i] = environ[i];
    env[count] = entry;
    env[count + 1] = nullptr;
    // Our last array is either the one being replaced or one the C library
    // has already copied and dropped (its setenv makes a fresh array when
    // the current one is not its own); either way nothing uses it any more.
    std::free(own_environ);
    environ = env;
    own_environ = env;
    return 0;
}

char *expand_cmd(const char *cmd)
{
    static char out[128];
    size_t n = 0;
    auto put = [&](const char *s, size_t len) {
        for (size_t i = 0; i < len && n < 127; i++)
            out[n++] = s[i];
    };
    for (const char *p = cmd; *p && n < 127; p++) {
        if (*p == '%' && p[1] == 'b') {
            put(P_BAUDRATE, std::strlen(P_BAUDRATE));
            p++;
        } else if (*p == '%' && p[1] == 'l') {
            put(P_PORT, std::strlen(P_PORT));
            p++;
        } else if (*p == '%' && p[1]) {
            put(p, 2);
            p++;
        } else {
            put(p, 1);
        }
    }
    out[n] = '\0';
    return out;
}
