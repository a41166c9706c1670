// The modem simulator's phone book: reading it and looking up what a
// dialled number does.
#include "book.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns phone book text into entries and finds the entry for a dialled number. load_book takes the
// first word of a line as the number and hands the remainder to parse_entry, which fills a
// BookEntry word by word through next_word. Numbers from the file and dialled numbers go through
// the same normalise_number, and lookup depends on that because it compares the results for
// equality. Errors come back as text in err, to which load_book adds the path and line number.
static std::string upper(std::string_view s)
{
    std::string r(s);
    for (auto &c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

// Strips a leading run of blanks, T and P, then drops separators from the remainder, so "T555-01"
// becomes "55501". Other characters, such as a comma, stay in the result and take part in the
// comparison.
std::string normalise_number(std::string_view s)
{
    std::string r;
    size_t i = 0;
    // Dial modifiers for tone and pulse say nothing about the number itself.
    while (i < s.size() && (s[i] == ' ' || std::toupper(static_cast<unsigned char>(s[i])) == 'T'
                            || std::toupper(static_cast<unsigned char>(s[i])) == 'P'))
        i++;
    for (; i < s.size(); i++) {
        char c = s[i];
        if (c == ' ' || c == '-' || c == '(' || c == ')' || c == '\t') continue;
        r += c;
    }
    return r;
}

const char *outcome_text(Outcome o)
{
    switch (o) {
    case Outcome::Connect: return "CONNECT";
    case Outcome::Busy: return "BUSY";
    case Outcome::NoCarrier: return "NO CARRIER";
    case Outcome::NoDialtone: return "NO DIALTONE";
    case Outcome::NoAnswer: return "NO ANSWER";
    case Outcome::Voice: return "VOICE";
    case Outcome::Silent: return "SILENT";
    }
    return "?";
}

// Cuts the next word off the front of s, which shrinks in the caller: "  BUSY x" yields "BUSY" and
// leaves " x". An empty result means the text is used up. The word is a view into the caller's
// buffer and must not outlive it.
static std::string_view next_word(std::string_view &s)
{
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) i++;
    size_t j = i;
    while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) j++;
    std::string_view w = s.substr(i, j - i);
    s.remove_prefix(j);
    return w;
}

static bool parse_int(std::string_view w, long lo, long hi, long &out)
{
    // Twelve digits fit a 64-bit long, so the sum below cannot overflow there; longer words are
    // refused before the loop.
    if (w.empty() || w.size() > 12) return false;
    long v = 0;
    for (char c : w) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

// Seconds with an optional fraction, e.g. "2" or "0.25".
static bool parse_seconds(std::string_view w, int &ms)
{
    size_t dot = w.find('.');
    long whole = 0, frac = 0;
    std::string_view a = w.substr(0, dot);
    if (a.empty() && dot == std::string_view::npos) return false;
    if (!a.empty() && !parse_int(a, 0, 3600, whole)) return false;
    if (dot != std::string_view::npos) {
        std::string_view b = w.substr(dot + 1);
        if (b.empty() || b.size() > 3) return false;
        std::string padded(b);
        // Padding on the right turns the digits into thousandths: for "0.25" the "25" becomes
        // "250" and gives 250 ms.
        padded.resize(3, '0');
        if (!parse_int(padded, 0, 999, frac)) return false;
    }
    ms = static_cast<int>(whole * 1000 + frac);
    return true;
}

// Whatever the line does not mention keeps the value e came in with, so e should be a fresh entry.
// On failure it may be partly filled.
bool parse_entry(std::string_view rest, BookEntry &e, std::string &err)
{
    std::string_view w = next_word(rest);
    std::string u = upper(w);
    if (u == "CONNECT") {
        e.outcome = Outcome::Connect;
        // The speed is optional. A word that is not a number from 1 to 100000000 is put back
        // through save and read as an option, so "CONNECT noeol" leaves the speed at 0.
        std::string_view save = rest;
        std::string_view sp = next_word(rest);
        long v;
        if (!sp.empty() && parse_int(sp, 1, 100000000, v))
            e.speed = v;
        else
            rest = save;
    } else if (u == "BUSY") {
        e.outcome = Outcome::Busy;
    } else if (u == "VOICE") {
        e.outcome = Outcome::Voice;
    } else if (u == "SILENT") {
        e.outcome = Outcome::Silent;
    } else if (u == "NO") {
        std::string u2 = upper(next_word(rest));
        if (u2 == "CARRIER") e.outcome = Outcome::NoCarrier;
        else if (u2 == "DIALTONE") e.outcome = Outcome::NoDialtone;
        else if (u2 == "ANSWER") e.outcome = Outcome::NoAnswer;
        else { err = "unknown outcome NO " + u2; return false; }
    } else {
        err = w.empty() ? std::string("missing outcome") : "unknown outcome " + std::string(w);
        return false;
    }
    for (;;) {
        // Kept from before the word is cut off, because exec needs the uncut text from its own
        // option onwards.
        std::string_view save = rest;
        std::string_view opt = next_word(rest);
        if (opt.empty()) break;
        if (opt[0] == '#') break;
        size_t eq = opt.find('=');
        std::string key(opt.substr(0, eq));
        std::string_view val = eq == std::string_view::npos ? std::string_view() : opt.substr(eq + 1);
        if (key == "noeol" && eq == std::string_view::npos) {
            e.noeol = true;
        } else if (key == "echo" && eq == std::string_view::npos) {
            e.bridge = Bridge::Echo;
        } else if (key == "delay") {
            if (!parse_seconds(val, e.delay_ms)) { err = "bad delay " + std::string(val); return false; }
        } else if (key == "greet") {
            if (!parse_seconds(val, e.greet_ms)) { err = "bad greet " + std::string(val); return false; }
        } else if (key == "login") {
            size_t colon = val.find(':');
            if (colon == std::string_view::npos || colon == 0) {
                err = "login wants USER:PASSWORD";
                return false;
            }
            e.user = std::string(val.substr(0, colon));
            e.pass = std::string(val.substr(colon + 1));
            if (e.bridge != Bridge::Exec) e.bridge = Bridge::Login;
        } else if (key == "tcp") {
            // The last colon splits host and port, so "::1:23" gives host "::1" and port 23. A
            // bare "23" leaves the default host in place.
            size_t colon = val.rfind(':');
            std::string_view portw = colon == std::string_view::npos ? val : val.substr(colon + 1);
            if (colon != std::string_view::npos) e.host = std::string(val.substr(0, colon));
            long p;
            if (!parse_int(portw, 1, 65535, p) || e.host.empty()) { err = "bad tcp address " + std::string(val); return false; }
            e.port = static_cast<int>(p);
            e.bridge = Bridge::Tcp;
        } else if (key == "exec") {
            // The command is the rest of the line, blanks and all.
            size_t start = save.find("exec=");
            std::string cmd(save.substr(start + 5));
            while (!cmd.empty() && std::isspace(static_cast<unsigned char>(cmd.back()))) cmd.pop_back();
            if (cmd.empty()) { err = "exec wants a command"; return false; }
            e.exec = cmd;
            // With login on the same line the bridge stays Login, and the command is started once
            // the password is accepted.
            if (e.bridge != Bridge::Login) e.bridge = Bridge::Exec;
            break;
        } else {
            err = "unknown option " + std::string(opt);
            return false;
        }
    }
    if (e.outcome != Outcome::Connect && (e.bridge != Bridge::None || e.noeol)) {
        err = "only CONNECT takes a bridge or noeol";
        return false;
    }
    return true;
}

// Stops at the first bad line. Entries read before it stay in book, so the caller must go by the
// return value.
bool load_book(const char *path, Book &book, std::string &err)
{
    FILE *f = std::fopen(path, "r");
    if (!f) {
        err = std::string(path) + ": " + std::strerror(errno);
        return false;
    }
    char buf[1024];
    int lineno = 0;
    bool ok = true;
    while (std::fgets(buf, sizeof buf, f)) {
        lineno++;
        std::string_view line(buf);
        // A buffer without a newline means the line was cut, except at the end of a file whose
        // last line lacks one; feof tells the two apart.
        if (!line.empty() && line.back() != '\n' && !std::feof(f)) {
            err = std::string(path) + ":" + std::to_string(lineno) + ": line too long";
            ok = false;
            break;
        }
        std::string_view rest = line;
        std::string_view num = next_word(rest);
        if (num.empty() || num[0] == '#') continue;
        BookEntry e;
        std::string why;
        if (!parse_entry(rest, e, why)) {
            err = std::string(path) + ":" + std::to_string(lineno) + ": " + why;
            ok = false;
            break;
        }
        if (num == "default") {
            book.fallback = e;
        } else {
            e.number = normalise_number(num);
            book.entries.push_back(e);
        }
    }
    std::fclose(f);
    return ok;
}

const BookEntry &lookup(const Book &book, std::string_view number)
{
    std::string n = normalise_number(number);
    // The first match in file order wins, so a repeated number hides the later entry. The returned
    // reference points into book and holds until entries is changed.
    for (const auto &e : book.entries)
        if (e.number == n) return e;
    return book.fallback;
}
