// Shared by the dialing directory and login script end-to-end tests: a
// dialing directory file built byte by byte, a velotra set up to dial from
// it on the test's line, and the modem's side of a call.
#pragma once

#include "terminal_harness.h"
#include "support/modemsim.h"

#include <fstream>
#include <sys/stat.h>

namespace e2e {

// One directory entry as the file stores it.
struct Entry {
    std::string name, number, script, user, pass;
    int term = 1;                 // 1 VT102, 3 ANSI
    std::string speed = "Curr";
    std::string parity = "N";
    int dial_string = 0;
    int flags = 2;                // Backspace sends DEL
    std::string bits = "8";
};

inline void put_field(std::string &rec, size_t off, const std::string &s, size_t width)
{
    for (size_t i = 0; i < s.size() && i < width - 1; i++)
        rec[off + i] = s[i];
}

// A version 2 file: header, then 180-byte records.
inline std::string dialdir_bytes(const std::vector<Entry> &es)
{
    std::string f("\xaa\x55\x02\x00\xb4\x00", 6);
    f += std::string(8, '\0');
    for (const Entry &e : es) {
        std::string r(180, '\0');
        put_field(r, 0, e.name, 32);
        put_field(r, 32, e.number, 32);
        put_field(r, 64, e.script, 32);
        put_field(r, 96, e.user, 32);
        put_field(r, 128, e.pass, 32);
        r[160] = static_cast<char>(e.term);
        put_field(r, 161, e.speed, 8);
        put_field(r, 169, e.parity, 2);
        r[171] = static_cast<char>(e.dial_string);
        r[172] = static_cast<char>(e.flags);
        put_field(r, 173, e.bits, 2);
        f += r;
    }
    return f;
}

// The entries of a version 2 file, as far as the tests look at them.
inline std::vector<Entry> read_dialdir(const std::string &path)
{
    std::string f = tst::read_file(path);
    std::vector<Entry> es;
    if (f.size() < 14)
        return es;
    auto text = [&](size_t off, size_t w) {
        std::string s = f.substr(off, w);
        return s.substr(0, s.find('\0'));
    };
    for (size_t off = 14; off + 180 <= f.size(); off += 180) {
        Entry e;
        e.name = text(off, 32);
        e.number = text(off + 32, 32);
        e.script = text(off + 64, 32);
        e.user = text(off + 96, 32);
        e.pass = text(off + 128, 32);
        e.term = static_cast<signed char>(f[off + 160]);
        e.speed = text(off + 161, 8);
        e.parity = text(off + 169, 2);
        e.dial_string = static_cast<signed char>(f[off + 171]);
        e.flags = static_cast<unsigned char>(f[off + 172]);
        e.bits = text(off + 173, 2);
        es.push_back(e);
    }
    return es;
}

inline std::string names(const std::vector<Entry> &es)
{
    std::string s;
    for (auto &e : es)
        s += (s.empty() ? "" : ",") + e.name;
    return s;
}

// Entries "E1".."En" with numbers 5550001.. .
inline std::vector<Entry> numbered(int n)
{
    std::vector<Entry> es;
    for (int i = 1; i <= n; i++) {
        Entry e;
        e.name = "E" + std::to_string(i);
        e.number = "555" + std::to_string(10000 + i).substr(1);
        es.push_back(e);
    }
    return es;
}

// velotra with a dialing directory. The dial engine tries once, gives up
// quickly and sounds no alert, so a test's call takes no longer than it must.
inline Config dial_config(const std::vector<Entry> &es, std::vector<std::string> args,
                          std::vector<std::string> more_conf = {})
{
    Config c;
    c.args = std::move(args);
    c.conf.push_back("pu mretries 1");
    c.conf.push_back("pu mrdelay 0");
    c.conf.push_back("pu mdialtime 10");
    c.conf.push_back("pu sound No");
    c.conf.push_back("pu hasdcd No");
    for (auto &l : more_conf)
        c.conf.push_back(l);
    std::string bytes = dialdir_bytes(es);
    c.before_start = [bytes](Velotra &v) {
        std::string home = v.dir.file("home");
        tst::write_file(home + "/.dialdir", bytes, 0600);
        (void)!chown((home + "/.dialdir").c_str(), v.run_uid, static_cast<gid_t>(-1));
    };
    return c;
}

inline std::string dialdir_path(Velotra &v)
{
    return v.dir.file("home") + "/.dialdir";
}

inline ino_t inode(const std::string &path)
{
    struct stat sb;
    return stat(path.c_str(), &sb) == 0 ? sb.st_ino : 0;
}

// Plays the modem: waits for the dial command of number, answers CONNECT.
inline bool answer(Velotra &v, const std::string &number, const std::string &result = "CONNECT 9600")
{
    if (!v.wait_modem("ATDT" + number + "\r"))
        return false;
    v.host("\r\n" + result + "\r\n");
    return true;
}

// The terminal works after whatever happened: a key reaches the line.
inline bool terminal_works(Velotra &v, const std::string &key = "Q")
{
    size_t before = v.modem.size();
    if (!v.wait_terminal_mode())
        return false;
    v.type(key);
    return v.pump([&] { return v.modem.find(key, before) != std::string::npos; }, 3000ms);
}

} // namespace e2e
