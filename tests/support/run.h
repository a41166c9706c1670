// Running a real program under test: arguments, environment, working
// directory, standard input (a string, or a terminal), optionally as another
// user, with a time-out that kills it. Exit status, standard output and
// standard error come back.
//
// Temporary directories and the library directory
// ------------------------------------------------
// TempDir makes a fresh directory (mode 0755 under /tmp, so an unprivileged
// test user can reach it) and removes it with everything inside on
// destruction.
//
// velotra reads VELOTRA_LIBDIR only while it holds no ids other than the
// user's. Tests that run the binary plainly (as root, or as the test user
// without a privileged copy) point VELOTRA_LIBDIR at a TempDir. Tests that run
// a setgid/setuid copy cannot: that copy uses the compiled directory
// /var/lib/velotra. For those, LibDir takes an exclusive lock (flock on
// /var/lib/velotra/.tests.lock, so parallel test programs take turns), creates
// the directory if it was missing, and files written through it are removed
// on destruction; an access file that was there before is saved and put back.
// Use configuration names from LibDir::unique_name() so the global files of a
// test never meet real ones.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tst {

struct RunOpts {
    std::string program;                // default: the velotra binary under test
    std::vector<std::string> args;      // argv[1..]; argv[0] is the program path
    std::string argv0;                  // argv[0] when not empty
    // Environment: a minimal one (PATH, HOME=/tmp, TERM=dumb) unless
    // inherit_env; then entries of env are set (an empty value with unset[]
    // removes it).
    bool inherit_env = false;
    std::map<std::string, std::string> env;
    std::vector<std::string> unset;     // names removed from the environment
    std::string cwd;                    // working directory ("" = current)
    std::string input;                  // fed to standard input, then closed
    // When >= 0: this terminal (a pty slave) becomes the child's controlling
    // terminal and its standard input; standard output and error still come
    // back as strings unless tty_stdout is set (output then goes to the tty).
    int tty_fd = -1;
    bool tty_stdout = false;
    // Run as this user and group (supplementary groups cleared). -1 = unchanged.
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    std::chrono::milliseconds timeout{10000};
};

struct RunResult {
    int status = -1;          // exit status, or -1 when killed by a signal
    int signal = 0;           // the signal that ended it
    bool timed_out = false;   // killed by the time-out
    std::string out, err;
    std::chrono::milliseconds elapsed{0};
};

RunResult run(const RunOpts &o);

// Shorthand: velotra with these arguments and environment additions.
RunResult run_velotra(const std::vector<std::string> &args,
                      const std::map<std::string, std::string> &env = {});

struct TempDir {
    std::string path;
    explicit TempDir(const char *prefix = "velotra-test", mode_t mode = 0755);
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    ~TempDir();
    std::string file(const std::string &name) const { return path + "/" + name; }
};

// A process id no process can have (above the kernel's largest), for stale
// locks: a child forked and reaped may have its id given to another process
// by the time the lock is judged.
pid_t dead_pid();

// Whole-file helpers. write_file creates or truncates with the given mode
// (the mode is set even when the file existed).
void write_file(const std::string &path, const std::string &data, mode_t mode = 0644);
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);

// Runs f in a child process (its ids, limits, signal dispositions and
// filters stay there) and returns what it wrote to its output pipe; the
// child is killed after 10 s, and a child ended by a signal says so.
std::string in_child(const std::function<std::string()> &f);

// Removes a tree (like rm -rf); no error when missing.
void remove_tree(const std::string &path);

struct LibDir {
    static constexpr const char *path = "/var/lib/velotra";
    LibDir();                               // takes the lock
    LibDir(const LibDir &) = delete;
    LibDir &operator=(const LibDir &) = delete;
    ~LibDir();                              // removes what was written, restores
    // A configuration name no real installation uses.
    std::string unique_name(const std::string &stem = "t");
    // Writes <libdir>/<name> (owner root, the given mode); removed afterwards.
    std::string write(const std::string &name, const std::string &data, mode_t mode = 0644);
    // Removes <libdir>/<name> now (restored afterwards when it existed).
    void remove(const std::string &name);

private:
    int lock_fd = -1;
    bool created_dir = false;
    std::vector<std::string> written;
    std::map<std::string, std::string> saved;   // name -> former contents
    std::map<std::string, mode_t> saved_mode;
    int counter = 0;
    void save(const std::string &name);
};

} // namespace tst
