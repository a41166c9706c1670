// A private tmux server for end-to-end runs in a real terminal: run the
// program in session "demo", type into it, read the pane with a deadline.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/pty.h"
#include "support/run.h"
#include "support/users.h"

struct Tmux {
    std::string sock;
    std::map<std::string, std::string> env;  // for the server and every command
    explicit Tmux(std::string s) : sock(std::move(s)) {}
    ~Tmux() { cmd({"kill-server"}); }

    tst::RunResult cmd(std::vector<std::string> args)
    {
        tst::RunOpts o;
        o.program = "/usr/bin/tmux";
        o.env = env;
        o.args = {"-L", sock};
        o.args.insert(o.args.end(), args.begin(), args.end());
        o.timeout = std::chrono::milliseconds(10000);
        return tst::run(o);
    }
    std::string pane() { return cmd({"capture-pane", "-p", "-t", "demo"}).out; }
    bool wait_for(const std::string &text, std::chrono::milliseconds d)
    {
        auto end = std::chrono::steady_clock::now() + d;
        while (std::chrono::steady_clock::now() < end) {
            if (pane().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    void keys(std::vector<std::string> k)
    {
        k.insert(k.begin(), {"send-keys", "-t", "demo"});
        cmd(k);
    }
};

// The shell command that runs scripts/demo.sh with the given arguments on the
// built binaries, its state under state_dir, then prints DEMO-EXIT=<status>.
inline std::string demo_command(const std::string &state_dir, const std::string &args)
{
    // Under root the demo is run as "sudo scripts/demo.sh" runs it: velotra
    // itself then runs as the user sudo names.
    std::string prefix;
    if (tst::is_root())
        prefix = "env SUDO_USER=" + tst::test_user().name + " ";
    return prefix + "env DEMO_SKIP_SETUP=1 DEMO_BUILD=" TOOLS_BIN_DIR " DEMO_DIR=" + state_dir +
           "/d " SOURCE_DIR "/scripts/demo.sh" + (args.empty() ? "" : " " + args) +
           "; echo DEMO-EXIT=$?; sleep 60";
}

// A direct session for a tmux run: a pty as the line, private home, library
// and lock directories, and the command that runs velotra --device on the
// line (as the ordinary test user under root) with env (NAME=value words).
struct TmuxDevice {
    tst::TempDir dir;
    tst::Pty line = tst::open_pty(24, 80, true);
    std::string home = dir.file("home"), lib = dir.file("lib"), lock = dir.file("lock");
    std::string prefix;

    explicit TmuxDevice(const char *name) : dir(name)
    {
        for (auto &d : {home, lib, lock})
            mkdir(d.c_str(), 0755);
        tst::write_file(lib + "/velorc.dfl", "pr port " + line.slave_path + "\npr lock " + lock + "\n");
        if (tst::is_root()) {
            tst::User u = tst::test_user();
            for (auto &p : {home, lock, line.slave_path})
                if (chown(p.c_str(), u.uid, u.gid) != 0)
                    ADD_FAILURE() << "chown " << p;
            prefix = "setpriv --reuid=" + std::to_string(u.uid) + " --regid=" + std::to_string(u.gid) +
                     " --clear-groups ";
        }
    }
    std::string command(const std::string &env = "") const
    {
        return prefix + "env HOME=" + home + " VELOTRA_LIBDIR=" + lib + (env.empty() ? "" : " " + env) + " " +
               VELOTRA_BIN + " --device " + line.slave_path;
    }
};

