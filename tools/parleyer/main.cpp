// parleyer: runs a login script against the line on its standard input and
// output. Messages go to standard error, which the terminal shows the user
// through its emulator; they end with CR LF so that they start at the left.
//
// Exit status: what the script's "exit" says (0 at the end of the script),
// 1 when an expect runs out of time with no branch for it, 2 for a usage or
// syntax error or a script that cannot be read (nothing has been sent then),
// 3 when the line closes or cannot be written.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Text holds bytes already decoded; Var holds a name that is looked up in the environment only
// when the statement runs.
enum class PieceKind { Text, Pause, Var };

struct Piece {
    PieceKind kind;
    std::string text;       // bytes for Text, variable name for Var
};

using Str = std::vector<Piece>;

enum class Op { Send, Print, Expect, Timeout, Sleep, Goto, Exit };

// One branch of an expect: the pattern, and where to go once it is seen.
struct Alt {
    Str pattern;
    std::string label;      // empty: go on with the next line
    // Filled in by resolve; it stays -1 when label is empty, so run tests the label before it uses
    // this as an index.
    int target = -1;
};

// One struct serves every command, and only the fields noted for its op mean anything. Jumps are
// kept as names while parsing and as indexes into Program::stmts after resolve.
struct Stmt {
    Op op;
    int line;
    std::vector<Str> args;  // send, print
    std::vector<Alt> alts;  // expect
    bool has_timeout = false;
    int timeout_ms = 0;     // expect, timeout, sleep
    std::string timeout_label;
    int timeout_target = -1;
    std::string label;      // goto
    int target = -1;
    int code = 0;           // exit
};

// Points into argv, which lives as long as the process.
const char *script_name = "";
bool trace = false;
// Used by an expect without its own timeout. The "timeout" command changes it when it runs, so
// what counts is the order of execution and not the place in the script.
int default_timeout_ms = 30000;
// The name of the one variable whose value expand hides behind MASK. MASK has a fixed width, so it
// does not give away the length of the value either.
const char *const SECRET = "PASS";
const char *const MASK = "********";

enum class Tok { Word, Label, String, Var, Arrow, Comma };

struct Token {
    Tok kind;
    // A string is kept with its escapes undecoded, because the meaning of "~" depends on the
    // command, which the tokenizer does not know.
    std::string text;       // word, label name, raw string body, variable name
};

struct ParseError {
    std::string msg;
};

// The cast matters: a negative char passed to isalnum is undefined behaviour.
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A name a variable may have: letters, digits and '_', not starting with a digit.
bool good_name(const std::string &name)
{
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])))
        return false;
    for (char ch : name)
        if (!is_name_char(ch))
            return false;
    return true;
}

// The variable reference whose '$' stands at s[dollar]: "${name}" or "$name".
struct VarRef {
    std::string name;
    bool braced = false;
    bool closed = true;   // false for a "${" without its "}"
    // Stays 0 when closed is false, so callers must test closed before they use it.
    size_t end = 0;       // the index just after the reference
};

// Only finds where the reference ends; callers check the name with good_name. In "$user@host" with
// the '$' at 0 the name is "user" and end is 5. "${a-b}" gives the name "a-b", which good_name
// then refuses.
VarRef var_ref(std::string_view s, size_t dollar)
{
    VarRef v;
    size_t j = dollar + 1;
    if (j < s.size() && s[j] == '{') {
        v.braced = true;
        size_t k = s.find('}', j);
        if (k == std::string_view::npos) {
            v.closed = false;
            return v;
        }
        v.name = std::string(s.substr(j + 1, k - j - 1));
        v.end = k + 1;
    } else {
        while (j < s.size() && is_name_char(s[j]))
            v.name += s[j++];
        v.end = j;
    }
    return v;
}

// Splits one script line into tokens, appended to out; on failure err is set and out may hold the
// tokens found so far. For example, expect "login:" -> ask, timeout 5 becomes Word, String, Arrow,
// Word, Comma, Word, Word.
bool tokenize(std::string_view s, std::vector<Token> &out, std::string &err)
{
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        // Skipping '\r' lets a script with CR LF line ends parse like any other.
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') { i++; continue; }
        // A '#' inside quotes never gets here, since the string branch below takes the whole body
        // at once.
        if (c == '#') break;
        if (c == '"') {
            size_t j = i + 1;
            std::string body;
            while (j < s.size() && s[j] != '"' && s[j] != '\n') {
                // A backslash is copied together with the character after it, so that \" does not
                // end the string. Both stay in the body for parse_string to decode.
                if (s[j] == '\\' && j + 1 < s.size() && s[j + 1] != '\n') body += s[j++];
                body += s[j++];
            }
            if (j >= s.size() || s[j] != '"') { err = "unterminated string"; return false; }
            out.push_back({Tok::String, body});
            i = j + 1;
        } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '>') {
            out.push_back({Tok::Arrow, "->"});
            i += 2;
        } else if (c == ',') {
            out.push_back({Tok::Comma, ","});
            i++;
        } else if (c == '$') {
            VarRef v = var_ref(s, i);
            if (!v.closed) { err = "missing } after ${"; return false; }
            // A bare "$" or "$5" is an error here, whereas inside a quoted string the '$' would
            // stand for itself.
            if (!good_name(v.name)) { err = "bad variable name"; return false; }
            out.push_back({Tok::Var, v.name});
            i = v.end;
        } else if (is_name_char(c) || c == '.') {
            size_t j = i;
            while (j < s.size() && (is_name_char(s[j]) || s[j] == '.' || s[j] == '-')) {
                // A word may contain '-', but an arrow ends it: ask->x gives ask, the arrow and x.
                if (s[j] == '-' && j + 1 < s.size() && s[j + 1] == '>') break;
                j++;
            }
            std::string w(s.substr(i, j - i));
            // The colon has to follow the word directly; it is consumed and is not part of the
            // label's name.
            if (j < s.size() && s[j] == ':') {
                out.push_back({Tok::Label, w});
                j++;
            } else {
                out.push_back({Tok::Word, w});
            }
            i = j;
        } else {
            err = std::string("unexpected character '") + c + "'";
            return false;
        }
    }
    return true;
}

// The value of a hex digit in either case, or -1 for any other character.
int hexval(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Turns the body of a quoted string into pieces. A "~" is a one-second pause
// only in text that is sent; elsewhere it stands for itself.
bool parse_string(std::string_view s, bool tilde_pause, Str &out, std::string &err)
{
    std::string lit;
    // Moves the literal bytes gathered so far into a piece. It has to run before a Pause or Var is
    // added, or the text would end up after it; empty text makes no piece.
    auto flush = [&]() {
        if (!lit.empty()) out.push_back({PieceKind::Text, lit});
        lit.clear();
    };
    for (size_t i = 0; i < s.size(); i++) {
        char c = s[i];
        if (c == '\\') {
            if (++i >= s.size()) { err = "backslash at end of string"; return false; }
            char e = s[i];
            switch (e) {
            case '\\': case '"': case '^': case '~': case '$': lit += e; break;
            case 'r': lit += '\r'; break;
            case 'n': lit += '\n'; break;
            case 't': lit += '\t'; break;
            case 'e': lit += '\033'; break;
            case 'x': {
                // A digit beyond the end counts as -1, so a short \x4 is refused. \x41 gives 4 *
                // 16 + 1 = 65, 'A'. The index is left on the second digit because the loop steps
                // past it.
                int h1 = i + 1 < s.size() ? hexval(s[i + 1]) : -1;
                int h2 = i + 2 < s.size() ? hexval(s[i + 2]) : -1;
                if (h1 < 0 || h2 < 0) { err = "\\x wants two hex digits"; return false; }
                lit += static_cast<char>(h1 * 16 + h2);
                i += 2;
                break;
            }
            default:
                err = std::string("unknown escape \\") + e;
                return false;
            }
        } else if (c == '^') {
            if (i + 1 >= s.size()) { lit += '^'; continue; }
            char e = s[++i];
            // The low five bits make the control character, so ^C and ^c both give 3 (67 & 31 and
            // 99 & 31), and ^[ gives 27, the same as \e. A doubled ^^ is a plain caret.
            lit += e == '^' ? '^' : static_cast<char>(e & 31);
        } else if (c == '~' && tilde_pause) {
            flush();
            out.push_back({PieceKind::Pause, ""});
        } else if (c == '$') {
            VarRef v = var_ref(s, i);
            if (!v.closed) { err = "missing } after ${"; return false; }
            if (!good_name(v.name)) {
                // A '$' that starts no name is itself.
                if (v.braced) { err = "bad variable name"; return false; }
                lit += '$';
                continue;
            }
            // One less than the end, since the loop's own i++ follows.
            i = v.end - 1;
            flush();
            out.push_back({PieceKind::Var, v.name});
        } else {
            lit += c;
        }
    }
    flush();
    return true;
}

// Reads decimal seconds into milliseconds without floating point: "1.5" gives 1500 and ".25" gives
// 250. "5." is refused, and so are signs and more than three decimals. ms is left alone on
// failure. The largest result, 86400999, fits an int.
bool parse_seconds(const std::string &w, int &ms)
{
    size_t dot = w.find('.');
    std::string a = w.substr(0, dot), b = dot == std::string::npos ? "" : w.substr(dot + 1);
    if ((a.empty() && b.empty()) || a.size() > 6 || b.size() > 3) return false;
    if (dot != std::string::npos && b.empty()) return false;
    long v = 0;
    for (char c : a) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        v = v * 10 + (c - '0');
    }
    long f = 0;
    // Padding on the right turns the decimals into thousandths: "5" becomes "500".
    b.resize(3, '0');
    for (char c : b) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        f = f * 10 + (c - '0');
    }
    if (v > 86400) return false;
    ms = static_cast<int>(v * 1000 + f);
    return true;
}

struct Program {
    std::vector<Stmt> stmts;
    // A label at the very end has the index stmts.size(); jumping there ends run's loop and the
    // script finishes with status 0.
    std::map<std::string, int> labels;   // label -> index of the next statement
    std::map<std::string, int> label_lines;
};

// One argument of send or print: a quoted string or a bare variable.
bool take_text(const std::vector<Token> &t, size_t &i, bool tilde_pause, Str &out, std::string &err)
{
    if (i >= t.size()) { err = "missing text"; return false; }
    if (t[i].kind == Tok::String) {
        if (!parse_string(t[i].text, tilde_pause, out, err)) return false;
    } else if (t[i].kind == Tok::Var) {
        out.push_back({PieceKind::Var, t[i].text});
    } else {
        err = "expected a quoted text, found " + t[i].text;
        return false;
    }
    i++;
    return true;
}

// The arrow is optional: without one this succeeds, leaves label empty and does not move i. It
// fails only when an arrow has no word after it.
bool take_label(const std::vector<Token> &t, size_t &i, std::string &label, std::string &err)
{
    if (i >= t.size() || t[i].kind != Tok::Arrow) return true;
    i++;
    if (i >= t.size() || t[i].kind != Tok::Word) { err = "expected a label after ->"; return false; }
    label = t[i++].text;
    return true;
}

// Adds at most one statement to the program. A line may hold a label, a command, or a label and
// then a command; an empty line is accepted. Label targets are only recorded by name here, since
// they may be defined further down.
bool parse_line(const std::vector<Token> &t, int lineno, Program &p, std::string &err)
{
    size_t i = 0;
    if (t.empty()) return true;
    if (t[0].kind == Tok::Label) {
        const std::string &name = t[0].text;
        if (p.labels.count(name)) {
            err = "label " + name + " already defined on line " + std::to_string(p.label_lines[name]);
            return false;
        }
        // The statement about to be added, or the next one if the label stands alone on its line.
        p.labels[name] = static_cast<int>(p.stmts.size());
        p.label_lines[name] = lineno;
        i = 1;
        if (i == t.size()) return true;
    }
    if (t[i].kind != Tok::Word) { err = "expected a command"; return false; }
    const std::string cmd = t[i++].text;
    Stmt s{};
    s.line = lineno;
    if (cmd == "send" || cmd == "print") {
        s.op = cmd == "send" ? Op::Send : Op::Print;
        // At least one text is required; further ones follow with no comma between them.
        do {
            Str a;
            if (!take_text(t, i, s.op == Op::Send, a, err)) return false;
            s.args.push_back(a);
        } while (i < t.size() && (t[i].kind == Tok::String || t[i].kind == Tok::Var));
    } else if (cmd == "expect") {
        s.op = Op::Expect;
        for (;;) {
            // Tested before a pattern is taken, so that "expect timeout 5" may have no patterns at
            // all, and the comma before "timeout" may be there or not.
            if (i < t.size() && t[i].kind == Tok::Word && t[i].text == "timeout") break;
            Alt a;
            if (!take_text(t, i, false, a.pattern, err)) return false;
            if (!take_label(t, i, a.label, err)) return false;
            s.alts.push_back(a);
            if (i < t.size() && t[i].kind == Tok::Comma) { i++; continue; }
            break;
        }
        if (i < t.size() && t[i].kind == Tok::Word && t[i].text == "timeout") {
            i++;
            if (i >= t.size() || t[i].kind != Tok::Word || !parse_seconds(t[i].text, s.timeout_ms))
                { err = "timeout wants a number of seconds"; return false; }
            i++;
            s.has_timeout = true;
            if (!take_label(t, i, s.timeout_label, err)) return false;
        }
    } else if (cmd == "timeout" || cmd == "sleep") {
        s.op = cmd == "sleep" ? Op::Sleep : Op::Timeout;
        if (i >= t.size() || t[i].kind != Tok::Word || !parse_seconds(t[i].text, s.timeout_ms))
            { err = cmd + " wants a number of seconds"; return false; }
        i++;
    } else if (cmd == "goto") {
        s.op = Op::Goto;
        if (i >= t.size() || t[i].kind != Tok::Word) { err = "goto wants a label"; return false; }
        s.label = t[i++].text;
    } else if (cmd == "exit") {
        s.op = Op::Exit;
        if (i < t.size()) {
            const std::string &w = t[i].text;
            // Three digits at most keeps atoi well within range; the test below then refuses 256
            // to 999.
            bool ok = t[i].kind == Tok::Word && !w.empty() && w.size() <= 3;
            for (char c : w) ok = ok && std::isdigit(static_cast<unsigned char>(c));
            if (!ok || std::atoi(w.c_str()) > 255) { err = "exit wants a status from 0 to 255"; return false; }
            s.code = std::atoi(w.c_str());
            i++;
        }
    } else {
        err = "unknown command " + cmd;
        return false;
    }
    // Each command takes only the tokens it knows, so whatever remains is an error: "goto a b"
    // reports "unexpected b after goto".
    if (i < t.size()) { err = "unexpected " + t[i].text + " after " + cmd; return false; }
    p.stmts.push_back(s);
    return true;
}

// The message goes out in a single write. Its result is dropped on purpose, as there is nowhere
// else to report a failure.
void report(int line, const std::string &msg)
{
    std::string m = std::string(script_name) + ":" + std::to_string(line) + ": " + msg + "\r\n";
    (void)!write(2, m.data(), m.size());
}

// Turns label names into statement indexes. It must run after the last line is parsed, so that
// forward jumps work, and before run, which uses the targets unchecked. It stops at the first
// unknown label and gives its line.
bool resolve(Program &p, int &bad_line, std::string &err)
{
    auto find = [&](const std::string &name, int line, int &target) {
        auto it = p.labels.find(name);
        if (it == p.labels.end()) {
            err = "no label " + name;
            bad_line = line;
            return false;
        }
        target = it->second;
        return true;
    };
    for (auto &s : p.stmts) {
        if (s.op == Op::Goto && !find(s.label, s.line, s.target)) return false;
        if (s.op == Op::Expect) {
            for (auto &a : s.alts)
                if (!a.label.empty() && !find(a.label, s.line, a.target)) return false;
            if (!s.timeout_label.empty() && !find(s.timeout_label, s.line, s.timeout_target)) return false;
        }
    }
    return true;
}

// ---- running ----

std::string expand(const Str &s, bool masked)
{
    std::string r;
    // With masked set the result is for people to read: the secret shows as MASK and a pause as
    // "~". Without it the real values go in, and a pause adds nothing.
    for (const auto &p : s) {
        if (p.kind == PieceKind::Text) r += p.text;
        else if (p.kind == PieceKind::Var) {
            if (masked && p.text == SECRET) { r += MASK; continue; }
            // An unset variable expands to nothing. In an expect, a pattern made only of such a
            // variable is therefore empty and matches at once.
            const char *v = std::getenv(p.text.c_str());
            if (v) r += v;
        } else if (masked) {
            r += "~";
        }
    }
    return r;
}

// Makes control characters readable in messages by flipping bit 64: 27 becomes ^[, 13 becomes ^M
// and 127 becomes ^?. Quotes and backslashes get a backslash, as the callers put the result in
// quotes. Bytes from 128 up pass unchanged.
std::string visible(std::string_view s)
{
    std::string r;
    for (unsigned char c : s) {
        if (c == '\\' || c == '"') { r += '\\'; r += static_cast<char>(c); }
        else if (c < 32 || c == 127) { r += '^'; r += static_cast<char>(c ^ 64); }
        else r += static_cast<char>(c);
    }
    return r;
}

void pause_ms(int ms)
{
    struct timespec ts { ms / 1000, static_cast<long>(ms % 1000) * 1000000L };
    // When a signal interrupts the sleep, nanosleep stores the time left in ts, so the next round
    // sleeps only for the rest.
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

[[noreturn]] void line_closed(int line)
{
    report(line, "the line closed");
    std::exit(3);
}

// Sends all of s or ends the program through line_closed. A write may take only part of the bytes,
// so off tracks how far it got.
void put(int line, std::string_view s)
{
    size_t off = 0;
    while (off < s.size()) {
        ssize_t w = write(1, s.data() + off, s.size() - off);
        if (w > 0) { off += static_cast<size_t>(w); continue; }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) {
            // the port may have been left non-blocking by whoever opened it
            struct pollfd pf { 1, POLLOUT, 0 };
            // The result is not needed: after at most a second the write is tried again and
            // decides by itself.
            poll(&pf, 1, 1000);
            continue;
        }
        line_closed(line);
    }
}

void do_send(const Stmt &s)
{
    // The trace is built in full before anything is sent, from masked text, so the secret's value
    // is not put in it.
    if (trace) {
        std::string t;
        for (const auto &a : s.args) t += expand(a, true);
        report(s.line, "send \"" + visible(t) + "\"");
    }
    for (const auto &a : s.args)
        for (const auto &p : a) {
            // Pieces are sent one by one rather than joined, so that a pause falls between the
            // right bytes: "a~b" sends a, waits a second, then sends b. Nothing is added at the
            // end; a script writes its own \r.
            if (p.kind == PieceKind::Pause) { pause_ms(1000); continue; }
            if (p.kind == PieceKind::Text) { put(s.line, p.text); continue; }
            const char *v = std::getenv(p.text.c_str());
            if (v) put(s.line, v);   // values go out as they are, escapes and all
        }
}

void do_print(const Stmt &s)
{
    std::string t;
    // Masked even when tracing is off. The text does not go through visible, so escape sequences
    // in it reach the terminal as they are.
    for (const auto &a : s.args) t += expand(a, true);
    t += "\r\n";
    (void)!write(2, t.data(), t.size());
}

// Waits for one of the patterns; returns its index, or -1 on time-out.
int do_expect(const Stmt &s, const std::vector<std::string> &pats, int timeout_ms)
{
    size_t longest = 0;
    for (const auto &p : pats) {
        // An empty pattern wins before any input is read, even over patterns listed ahead of it.
        if (p.empty()) return static_cast<int>(&p - &pats[0]);
        longest = std::max(longest, p.size());
    }
    std::string recent;
    // A fixed deadline on the steady clock: bytes that keep trickling in do not extend the wait,
    // and neither do changes to the system time.
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        long left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        // A timeout of 0 ends here without reading anything.
        if (left <= 0) return -1;
        struct pollfd pf { 0, POLLIN, 0 };
        int r = poll(&pf, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) line_closed(s.line);
        if (r == 0) return -1;
        // Input is checked for first, so bytes still waiting after a hang-up are read before the
        // line counts as closed.
        if (!(pf.revents & POLLIN)) line_closed(s.line);
        // One byte at a time: what follows the match stays on the line for
        // whoever reads it next.
        char c;
        ssize_t n = read(0, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) line_closed(s.line);
        recent += c;
        // Keeps just enough to compare with the longest pattern. With "login:" and "ok" that is 6
        // bytes, so after "Last login:" it holds "login:". With no patterns it stays empty and the
        // input is read and dropped until the time is up.
        if (recent.size() > longest) recent.erase(0, recent.size() - longest);
        // The pattern completed by the earliest byte wins. If several end on the same byte, as
        // "in:" and "login:" do, the one listed first is taken.
        for (size_t k = 0; k < pats.size(); k++)
            if (recent.size() >= pats[k].size()
                && recent.compare(recent.size() - pats[k].size(), pats[k].size(), pats[k]) == 0)
                return static_cast<int>(k);
    }
}

// A script that goes round without ever sending, waiting or sleeping would
// keep the processor busy for nothing until killed; after this many such
// statements in a row it is stopped.
constexpr long MAX_IDLE_STEPS = 100000;

// Executes statements until an exit or the end of the list and returns the exit status. It relies
// on resolve having succeeded.
int run(const Program &p)
{
    size_t pc = 0;
    long idle = 0;
    while (pc < p.stmts.size()) {
        // pc moves on before the statement runs, so a jump only has to overwrite it.
        const Stmt &s = p.stmts[pc++];
        bool waits = s.op == Op::Send || s.op == Op::Sleep;
        switch (s.op) {
        case Op::Send:
            do_send(s);
            break;
        case Op::Print:
            do_print(s);
            break;
        case Op::Timeout:
            default_timeout_ms = s.timeout_ms;
            break;
        case Op::Sleep:
            if (trace) report(s.line, "sleep");
            pause_ms(s.timeout_ms);
            break;
        case Op::Goto:
            pc = static_cast<size_t>(s.target);
            break;
        case Op::Exit:
            if (trace) report(s.line, "exit " + std::to_string(s.code));
            return s.code;
        case Op::Expect: {
            std::vector<std::string> pats;
            std::string shown;
            for (const auto &a : s.alts) {
                pats.push_back(expand(a.pattern, false));
                if (!shown.empty()) shown += ", ";
                // A second, masked expansion for messages; the real patterns in pats are never
                // shown.
                shown += "\"" + visible(expand(a.pattern, true)) + "\"";
            }
            int tmo = s.has_timeout ? s.timeout_ms : default_timeout_ms;
            // An empty pattern matches at once, and so does nothing in no time.
            waits = tmo > 0 && std::none_of(pats.begin(), pats.end(), [](const std::string &x) { return x.empty(); });
            if (trace) report(s.line, "expect " + shown);
            int k = do_expect(s, pats, tmo);
            if (k < 0) {
                // Without a label a time-out ends the script with status 1, unless there were no
                // patterns to wait for.
                if (s.timeout_label.empty()) {
                    if (pats.empty()) break;   // a plain wait
                    report(s.line, "timed out waiting for " + shown);
                    return 1;
                }
                if (trace) report(s.line, "timed out");
                pc = static_cast<size_t>(s.timeout_target);
            } else {
                if (trace) report(s.line, "got \"" + visible(expand(s.alts[k].pattern, true)) + "\"");
                if (!s.alts[k].label.empty()) pc = static_cast<size_t>(s.alts[k].target);
            }
            break;
        }
        }
        if (waits) {
            idle = 0;
        } else if (++idle > MAX_IDLE_STEPS) {
            report(s.line, "goes round without sending, waiting or sleeping");
            return 2;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    int argi = 1;
    // A lone "-" is not an option and is taken as a script name; "--" allows a name that starts
    // with '-'.
    while (argi < argc && argv[argi][0] == '-' && argv[argi][1]) {
        std::string a = argv[argi];
        if (a == "-v") trace = true;
        else if (a == "--") { argi++; break; }
        else if (a == "-h" || a == "--help") {
            std::fputs("usage: parleyer [-v] script\n"
                       "Runs a login script with the line as standard input and output.\n", stdout);
            return 0;
        } else {
            std::fprintf(stderr, "parleyer: unknown option %s\r\n", a.c_str());
            return 2;
        }
        argi++;
    }
    if (argc - argi != 1) {
        std::fputs("usage: parleyer [-v] script\r\n", stderr);
        return 2;
    }
    script_name = argv[argi];
    FILE *f = std::fopen(script_name, "r");
    if (!f) {
        std::fprintf(stderr, "parleyer: cannot open script %s: %s\r\n", script_name, std::strerror(errno));
        return 2;
    }
    Program prog;
    std::string text;
    int lineno = 0;
    int c;
    bool ok = true;
    std::string line;
    // The whole script is read and parsed before anything runs, so a syntax error on the last line
    // still stops it before the first send. A last line without a newline is parsed too.
    for (;;) {
        c = std::getc(f);
        if (c != EOF && c != '\n') { line += static_cast<char>(c); continue; }
        if (c == EOF && line.empty()) break;
        lineno++;
        std::vector<Token> toks;
        std::string err;
        if (!tokenize(line, toks, err) || !parse_line(toks, lineno, prog, err)) {
            report(lineno, err);
            ok = false;
            break;
        }
        line.clear();
        if (c == EOF) break;
    }
    // getc returns EOF for a read error as well as at the end of the file, so without this check a
    // script cut short would run as if complete.
    if (ok && std::ferror(f)) {
        std::fprintf(stderr, "parleyer: cannot read script %s: %s\r\n", script_name, std::strerror(errno));
        ok = false;
    }
    std::fclose(f);
    if (!ok) return 2;
    int bad_line = 0;
    std::string err;
    if (!resolve(prog, bad_line, err)) {
        report(bad_line, err);
        return 2;
    }
    // By default, writing to a closed pipe would kill the process. With the signal ignored the
    // write fails instead, and put can report it and exit with status 3.
    signal(SIGPIPE, SIG_IGN);
    return run(prog);
}
