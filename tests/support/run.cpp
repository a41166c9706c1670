/*
 * Starts a program in a session of its own, feeds it input, collects both output streams under one
 * deadline and reports how it ended. run() builds every string and pointer array before fork, so
 * the child only has to arrange descriptors, directory and ids before execve, while the parent
 * polls the pipes and then waits for the exit. The file helpers serve TempDir, which owns a
 * scratch tree, and LibDir, which holds a lock for its whole life and undoes its changes to the
 * shared directory. That undoing relies on save() running before a name is first touched.
 * in_child() forks without exec, to keep the process-wide effects of a function out of the test
 * program.
 */
#include "support/run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace tst {

// PID_MAX_LIMIT of 64-bit Linux is 4194304.
pid_t dead_pid() { return 4194304 + 17; }

namespace {

using clock_type = std::chrono::steady_clock;

// The map keeps one value per name and later steps win: base environment, then env, then unset. A
// name in both env and unset therefore ends up absent.
std::vector<std::string> build_env(const RunOpts &o)
{
    std::map<std::string, std::string> m;
    if (o.inherit_env) {
        for (char **e = environ; *e; e++) {
            // Splits at the first '=', so "A=b=c" gives the name A and the value "b=c". An entry
            // without '=' is dropped.
            const char *eq = std::strchr(*e, '=');
            if (eq)
                m[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
        }
    } else {
        m["PATH"] = "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
        m["HOME"] = "/tmp";
        m["TERM"] = "dumb";
    }
    for (auto &kv : o.env)
        m[kv.first] = kv.second;
    for (auto &u : o.unset)
        m.erase(u);
    std::vector<std::string> v;
    for (auto &kv : m)
        v.push_back(kv.first + "=" + kv.second);
    return v;
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void child_fail(const char *what)
{
    // Once descriptor 2 has been redirected, this text reaches the caller in RunResult::err, which
    // tells a set-up failure from a program that itself exits with 127.
    const char *msg = "run: child set-up failed: ";
    (void)!write(2, msg, std::strlen(msg));
    (void)!write(2, what, std::strlen(what));
    (void)!write(2, "\n", 1);
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be flushed a second time.
    _exit(127);
}

} // namespace

RunResult run(const RunOpts &o)
{
    RunResult r;
    std::string prog = o.program.empty() ? std::string(VELOTRA_BIN) : o.program;
    std::vector<std::string> args;
    args.push_back(o.argv0.empty() ? prog : o.argv0);
    args.insert(args.end(), o.args.begin(), o.args.end());
    std::vector<char *> argv;
    // argv and envp point into the strings of args and envs, so neither vector may change between
    // here and execve.
    for (auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envs = build_env(o);
    std::vector<char *> envp;
    for (auto &e : envs)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    int in_p[2], out_p[2], err_p[2];
    // O_CLOEXEC makes the original pipe ends vanish at execve, while the dup2 copies on 0, 1 and 2
    // stay open. Without it the program would hold the write end of its own standard input and
    // never see end of file.
    if (pipe2(in_p, O_CLOEXEC) || pipe2(out_p, O_CLOEXEC) || pipe2(err_p, O_CLOEXEC))
        throw std::runtime_error("run: pipe failed");

    auto start = clock_type::now();
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("run: fork failed");
    if (pid == 0) {
        // The child becomes leader of a new session and process group numbered pid. This lets
        // kill(-pid) reach its descendants in that group, and TIOCSCTTY needs a session leader
        // that has no terminal yet.
        setsid();
        if (o.tty_fd >= 0) {
            if (ioctl(o.tty_fd, TIOCSCTTY, 0) < 0)
                child_fail("TIOCSCTTY");
            dup2(o.tty_fd, 0);
            if (o.tty_stdout) {
                dup2(o.tty_fd, 1);
                dup2(o.tty_fd, 2);
            } else {
                dup2(out_p[1], 1);
                dup2(err_p[1], 2);
            }
        } else {
            dup2(in_p[0], 0);
            dup2(out_p[1], 1);
            dup2(err_p[1], 2);
        }
        // Runs before the ids change, so the directory is entered with the caller's rights. A
        // relative program path is then resolved from the new directory.
        if (!o.cwd.empty() && chdir(o.cwd.c_str()) < 0)
            child_fail("chdir");
        // Groups go first: once the user id has been given up, the process may no longer change
        // them. Setting real, effective and saved ids together leaves no old id to return to.
        if (o.gid != static_cast<gid_t>(-1)) {
            if (setgroups(0, nullptr) < 0 || setresgid(o.gid, o.gid, o.gid) < 0)
                child_fail("setresgid");
        }
        if (o.uid != static_cast<uid_t>(-1)) {
            // With only uid given, the branch above did not run, so the supplementary groups are
            // cleared here.
            if (o.gid == static_cast<gid_t>(-1) && setgroups(0, nullptr) < 0)
                child_fail("setgroups");
            if (setresuid(o.uid, o.uid, o.uid) < 0)
                child_fail("setresuid");
        }
        // An ignored signal stays ignored across execve, so the default action is put back for the
        // program.
        signal(SIGPIPE, SIG_DFL);
        execve(prog.c_str(), argv.data(), envp.data());
        child_fail("execve");
    }
    // The parent must drop its copies of the child's ends. While it held a write end of the output
    // pipes, read would never report end of file and each run would last until the deadline.
    close(in_p[0]);
    close(out_p[1]);
    close(err_p[1]);

    // Feed standard input while collecting the output.
    size_t fed = 0;
    int infd = in_p[1];
    // With no input the pipe is closed at once and the child reads end of file immediately. With a
    // terminal the input string is not used.
    if (o.tty_fd >= 0 || o.input.empty()) {
        close(infd);
        infd = -1;
    } else {
        // A blocking write of a large input could stall on a full pipe while the child stalls on
        // its own full output pipe, and neither would move again.
        fcntl(infd, F_SETFL, O_NONBLOCK);
    }
    int outfd = out_p[0], errfd = err_p[0];
    auto deadline = start + o.timeout;
    // A child that exits without reading its input must show up as a failed write (EPIPE), not as
    // a signal that ends the test program. The setting is process-wide and is put back after the
    // wait.
    sighandler_t old_pipe = signal(SIGPIPE, SIG_IGN);
    while (outfd >= 0 || errfd >= 0) {
        auto now = clock_type::now();
        if (now >= deadline) {
            r.timed_out = true;
            // The group is killed first, then the process alone, which covers a child that has not
            // reached setsid yet.
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            break;
        }
        pollfd p[3];
        int n = 0;
        // Slots of the descriptors in p, -1 for one already closed. With input closed and both
        // outputs open, oo is 0, eo is 1 and n is 2.
        int io = -1, oo = -1, eo = -1;
        if (infd >= 0) { p[n] = {infd, POLLOUT, 0}; io = n++; }
        if (outfd >= 0) { p[n] = {outfd, POLLIN, 0}; oo = n++; }
        if (errfd >= 0) { p[n] = {errfd, POLLIN, 0}; eo = n++; }
        // The cast truncates, so 0.4 ms left would become 0 and poll would spin; adding 1 makes it
        // wait 1 ms.
        int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
        if (poll(p, n, ms) < 0 && errno != EINTR)
            break;
        char buf[4096];
        if (io >= 0 && p[io].revents) {
            ssize_t w = write(infd, o.input.data() + fed, o.input.size() - fed);
            if (w > 0)
                fed += static_cast<size_t>(w);
            // EAGAIN only means the pipe is full, so the rest waits for the next pass. After other
            // errors the input counts as fully fed, which closes the pipe below.
            if (w < 0 && errno != EAGAIN) fed = o.input.size();
            if (fed >= o.input.size()) {
                close(infd);
                infd = -1;
            }
        }
        // Any event leads to a read, a hang-up included, because that is how end of file is
        // noticed. The descriptor is passed by pointer so that closing it also ends its part in
        // the loop.
        for (auto [idx, fdp, str] : {std::tuple{oo, &outfd, &r.out}, std::tuple{eo, &errfd, &r.err}}) {
            if (idx >= 0 && p[idx].revents) {
                ssize_t k = read(*fdp, buf, sizeof buf);
                if (k > 0)
                    str->append(buf, static_cast<size_t>(k));
                else if (k == 0 || errno != EINTR) {
                    close(*fdp);
                    *fdp = -1;
                }
            }
        }
    }
    // Output closed (or time-out): wait for the child, still bounded.
    int st = 0;
    // A program can close its outputs and keep running, so its exit is polled every 2 ms against
    // the same deadline.
    for (;;) {
        pid_t w = waitpid(pid, &st, WNOHANG);
        if (w == pid)
            break;
        if (clock_type::now() >= deadline) {
            r.timed_out = true;
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            break;
        }
        usleep(2000);
    }
    signal(SIGPIPE, old_pipe);
    if (infd >= 0) close(infd);
    if (outfd >= 0) close(outfd);
    if (errfd >= 0) close(errfd);
    r.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start);
    // Just one of the two fields is set: exit code 3 gives status 3 and signal 0, while SIGKILL
    // leaves status at -1 and gives signal 9.
    if (WIFEXITED(st))
        r.status = WEXITSTATUS(st);
    else if (WIFSIGNALED(st))
        r.signal = WTERMSIG(st);
    return r;
}

RunResult run_velotra(const std::vector<std::string> &args,
                      const std::map<std::string, std::string> &env)
{
    RunOpts o;
    o.args = args;
    o.env = env;
    return run(o);
}

TempDir::TempDir(const char *prefix, mode_t mode)
{
    std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated buffer.
    std::vector<char> b(tmpl.begin(), tmpl.end());
    b.push_back(0);
    if (!mkdtemp(b.data()))
        throw std::runtime_error("TempDir: mkdtemp failed");
    path = b.data();
    // mkdtemp creates the directory with mode 0700; chmod then applies the requested mode,
    // unaffected by the umask.
    chmod(path.c_str(), mode);
}

TempDir::~TempDir()
{
    remove_tree(path);
}

void write_file(const std::string &path, const std::string &data, mode_t mode)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        throw std::runtime_error("write_file: cannot open " + path);
    size_t off = 0;
    while (off < data.size()) {
        ssize_t w = write(fd, data.data() + off, data.size() - off);
        if (w <= 0) {
            close(fd);
            throw std::runtime_error("write_file: write failed " + path);
        }
        off += static_cast<size_t>(w);
    }
    // open() filters the mode through the umask and ignores it for an existing file. With umask
    // 022 a request for 0666 would create 0644; fchmod makes it 0666.
    fchmod(fd, mode);
    close(fd);
}

// A file that cannot be opened gives an empty string, just like an empty file; file_exists() tells
// the two apart.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool file_exists(const std::string &path)
{
    struct stat sb;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &sb) == 0;
}

void remove_tree(const std::string &path)
{
    // FTW_DEPTH visits contents before their directory, which remove() needs to be empty. FTW_PHYS
    // removes a symbolic link itself and leaves its target alone. A failed removal returns
    // non-zero and ends the walk.
    nftw(path.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); },
         16, FTW_DEPTH | FTW_PHYS);
}

LibDir::LibDir()
{
    struct stat sb;
    if (stat(path, &sb) < 0) {
        // EEXIST is accepted because another test program may create the directory between stat
        // and mkdir.
        if (mkdir(path, 0755) < 0 && errno != EEXIST)
            throw std::runtime_error("LibDir: cannot create /var/lib/velotra");
        created_dir = true;
    }
    lock_fd = open((std::string(path) + "/.tests.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Blocks until the current holder closes its descriptor. flock belongs to the open file, so a
    // second LibDir alive in the same process would wait for the first one forever.
    if (lock_fd < 0 || flock(lock_fd, LOCK_EX) < 0)
        throw std::runtime_error("LibDir: cannot lock");
}

void LibDir::save(const std::string &name)
{
    // Only the first call for a name records anything. A later one would take the test's own data
    // for the original and put that back at the end.
    if (saved.count(name) || std::find(written.begin(), written.end(), name) != written.end())
        return;
    std::string p = std::string(path) + "/" + name;
    struct stat sb;
    if (stat(p.c_str(), &sb) == 0) {
        saved[name] = read_file(p);
        saved_mode[name] = sb.st_mode & 07777;
    } else {
        written.push_back(name);
    }
}

std::string LibDir::write(const std::string &name, const std::string &data, mode_t mode)
{
    save(name);
    std::string p = std::string(path) + "/" + name;
    write_file(p, data, mode);
    return p;
}

void LibDir::remove(const std::string &name)
{
    save(name);
    ::unlink((std::string(path) + "/" + name).c_str());
}

std::string LibDir::unique_name(const std::string &stem)
{
    // The process id separates parallel test programs and the counter separates calls on one
    // object: process 123 gets "vtest123_t0", then "vtest123_t1".
    return "vtest" + std::to_string(getpid()) + "_" + stem + std::to_string(counter++);
}

LibDir::~LibDir()
{
    for (auto &n : written)
        ::unlink((std::string(path) + "/" + n).c_str());
    for (auto &kv : saved) {
        // An exception leaving a destructor would end the test program, so a failed restore is
        // dropped and the remaining files still get their turn.
        try {
            write_file(std::string(path) + "/" + kv.first, kv.second, saved_mode[kv.first]);
        } catch (...) {
        }
    }
    // The directory and its lock file stay: another test program may be
    // waiting on this very lock file, and removing it would let a third one
    // lock a new file and run beside that waiter.
    if (lock_fd >= 0)
        close(lock_fd);
}

std::string in_child(const std::function<std::string()> &f)
{
    int p[2];
    if (pipe(p) < 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        // If f hangs, SIGALRM ends the child by its default action, and the result then ends in "
        // [child killed by signal 14]".
        alarm(10);
        std::string s = f();
        (void)!write(p[1], s.data(), s.size());
        _exit(0);
    }
    // Without this close the parent's own write end would keep the read loop below from ever
    // seeing end of file.
    close(p[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    // Reads to end of file before waiting, so a child with more output than the pipe holds is not
    // left blocked.
    while ((n = read(p[0], buf, sizeof buf)) > 0)
        out.append(buf, (size_t)n);
    close(p[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (!WIFEXITED(st))
        out += " [child killed by signal " + std::to_string(WTERMSIG(st)) + "]";
    return out;
}

} // namespace tst
