// A user at the screen, for dialogs that own the keyboard until they return:
// the screen driver runs on a pty (ScreenRig, rendered by libvterm), the
// keyboard is that pty too, and keys are typed when the screen
// first shows a given text, as a person would answer what they see. Every
// distinct screen shown along the way is kept for the test to look at.
#pragma once

#include "keys/wkeys.h"
#include "support/vterm_screen.h"
#include "window/screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <fcntl.h>
#include <termios.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace dialt {

class UserAtScreen {
public:
    UserAtScreen(int rows = 24, int cols = 80) : rig_("vt100", rows, cols)
    {
        // The key decoder reads the terminal the screen runs on, and the
        // waits watch descriptor 0: both are the pty's slave, in raw mode.
        termios t{};
        tcgetattr(rig_.pty().slave, &t);
        cfmakeraw(&t);
        tcsetattr(rig_.pty().slave, TCSANOW, &t);
        saved0_ = dup(0);
        dup2(rig_.pty().slave, 0);
        self_ = this;
        prev_sink_ = scr_sink;
        scr_sink = &UserAtScreen::sink;
    }
    ~UserAtScreen()
    {
        // Keys the decoder read ahead but never handed out must not reach
        // the next test.
        while (io_pending)
            getch();
        scr_sink = prev_sink_;
        self_ = nullptr;
        dup2(saved0_, 0);
        close(saved0_);
    }
    UserAtScreen(const UserAtScreen &) = delete;
    UserAtScreen &operator=(const UserAtScreen &) = delete;

    bool ok() const { return rig_.ok(); }
    tst::VScreen &vt() { return rig_.vt(); }

    // Types keys now.
    void type(const std::string &keys)
    {
        if (!keys.empty())
            rig_.pty().send(keys);
    }
    // Types keys now, from a callback that has no test object at hand.
    static void type_now(const std::string &keys)
    {
        if (self_)
            self_->type(keys);
    }
    // Types keys once the screen shows text, after the answers queued before.
    void when(const std::string &text, const std::string &keys) { plan_.push_back({text, keys}); }
    // The user walks away: the keyboard reports end of input.
    void hang_up_keyboard()
    {
        close(rig_.pty().master);
        rig_.pty().master = -1;
    }
    // Answers queued but never given (their text never came up).
    std::vector<std::string> unanswered() const
    {
        std::vector<std::string> v;
        for (auto &a : plan_)
            v.push_back(a.text);
        return v;
    }
    // Keys typed but not read by the program.
    std::string unread_keys()
    {
        std::string s;
        int fl = fcntl(0, F_GETFL);
        fcntl(0, F_SETFL, fl | O_NONBLOCK);
        char b[64];
        ssize_t n;
        while ((n = read(0, b, sizeof b)) > 0)
            s.append(b, (size_t)n);
        fcntl(0, F_SETFL, fl);
        return s;
    }

    // Every distinct screen seen, in order.
    const std::vector<std::string> &shots() const { return shots_; }
    // Did any screen show text (anywhere)?
    bool ever_showed(const std::string &text) const
    {
        for (auto &s : shots_)
            if (s.find(text) != std::string::npos)
                return true;
        return false;
    }
    // The last screen that showed text, or "".
    std::string last_with(const std::string &text) const
    {
        for (auto it = shots_.rbegin(); it != shots_.rend(); ++it)
            if (it->find(text) != std::string::npos)
                return *it;
        return "";
    }
    // How many distinct screens showed text.
    int screens_with(const std::string &text) const
    {
        int n = 0;
        for (auto &s : shots_)
            n += s.find(text) != std::string::npos;
        return n;
    }
    // Row r of a screen shot, columns c0 to c1 inclusive.
    static std::string cut(const std::string &shot, int r, int c0, int c1)
    {
        size_t pos = 0;
        for (int i = 0; i < r && pos != std::string::npos; i++) {
            pos = shot.find('\n', pos);
            if (pos != std::string::npos)
                pos++;
        }
        if (pos == std::string::npos)
            return "";
        std::string row = shot.substr(pos, shot.find('\n', pos) - pos);
        if ((size_t)c0 >= row.size())
            return "";
        return row.substr((size_t)c0, (size_t)(c1 - c0 + 1));
    }

private:
    struct Answer {
        std::string text, keys;
    };
    static void sink(const char *buf, size_t len)
    {
        UserAtScreen *u = self_;
        if (u == nullptr)
            return;
        if (u->prev_sink_)
            u->prev_sink_(buf, len);
        std::string shot = u->rig_.vt().text();
        if (u->shots_.empty() || u->shots_.back() != shot)
            u->shots_.push_back(shot);
        while (!u->plan_.empty() && shot.find(u->plan_.front().text) != std::string::npos) {
            std::string keys = u->plan_.front().keys;
            u->plan_.pop_front();
            if (u->rig_.pty().master >= 0)
                u->rig_.pty().send(keys);
        }
    }

    tst::ScreenRig rig_;
    int saved0_ = -1;
    void (*prev_sink_)(const char *, size_t) = nullptr;
    std::deque<Answer> plan_;
    std::vector<std::string> shots_;
    static inline UserAtScreen *self_ = nullptr;
};

} // namespace dialt
