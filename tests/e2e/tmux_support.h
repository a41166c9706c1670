// A private tmux server for end-to-end runs in a real terminal: run the
// program in session "demo", type into it, read the pane with a deadline.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/run.h"

struct Tmux {
    std::string sock;
    explicit Tmux(std::string s) : sock(std::move(s)) {}
    ~Tmux() { cmd({"kill-server"}); }

    tst::RunResult cmd(std::vector<std::string> args)
    {
        tst::RunOpts o;
        o.program = "/usr/bin/tmux";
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
