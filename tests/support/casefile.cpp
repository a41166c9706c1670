// Reading case files; see casefile.h.
#include "support/casefile.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>

namespace tst {

// The sort fixes the order because readdir returns names in no set order, and callers may number
// the cases by position. A directory that can't be opened gives no cases and no error.
std::vector<CaseText> read_cases(const std::string &dir, const std::string &ext)
{
    std::vector<std::string> files;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            // The size test is strict, so a file named exactly like the extension is left out, and
            // the offset passed to compare can't wrap below zero.
            if (n.size() > ext.size() && n.compare(n.size() - ext.size(), ext.size(), ext) == 0)
                files.push_back(n);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    std::vector<CaseText> all;
    for (const std::string &f : files) {
        std::ifstream in(dir + "/" + f);
        std::string text;
        int no = 0;
        // Reset for each file, so directives above a file's first "===" line are dropped instead
        // of joining the last case of the file before.
        CaseText *c = nullptr;
        while (std::getline(in, text)) {
            no++;
            if (text.empty() || text[0] == '#')
                continue;
            // Rows are taken before the split at the first space, since their text may hold
            // spaces; the bars stay in, for barred() to strip.
            if (text[0] == '|') {
                if (c)
                    c->lines.push_back({no, "|", text});
                continue;
            }
            // Without a space sp is npos, so substr takes the whole line as the verb and rest is
            // empty.
            size_t sp = text.find(' ');
            std::string verb = text.substr(0, sp);
            std::string rest = sp == std::string::npos ? "" : text.substr(sp + 1);
            if (verb == "===") {
                all.push_back(CaseText{f, rest, {}});
                // push_back may move the elements, so c is taken anew after each one; nothing is
                // added to all while c is in use.
                c = &all.back();
            } else if (c) {
                c->lines.push_back({no, verb, rest});
            }
        }
    }
    return all;
}

std::string unescape(const std::string &s)
{
    std::string o;
    for (size_t i = 0; i < s.size(); i++) {
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (s[i] != '\\' || i + 1 == s.size()) {
            o += s[i];
            continue;
        }
        char c = s[++i];
        switch (c) {
        case 'e': case 'E': o += '\033'; break;
        case 'r': o += '\r'; break;
        case 'n': o += '\n'; break;
        case 't': o += '\t'; break;
        case 'b': o += '\b'; break;
        case 'x':
            // Expects two hex digits: "\x1b" becomes byte 27. std::stoi throws when no digit
            // follows.
            o += (char)std::stoi(s.substr(i + 1, 2), nullptr, 16);
            i += 2;
            break;
        default: o += c; break;
        }
    }
    return o;
}

std::string printable(const std::string &s)
{
    std::string o;
    char buf[8];
    // The unsigned type keeps bytes from 128 up out of the "below 32" test where char is signed.
    for (unsigned char c : s) {
        if (c == 27)
            o += "\\e";
        else if (c < 32 || c >= 127) {
            snprintf(buf, sizeof buf, "\\x%02x", c);
            o += buf;
        } else
            o += (char)c;
    }
    return o;
}

std::string barred(const std::string &s)
{
    size_t a = s.find('|'), z = s.rfind('|');
    // A single bar is both first and last, so the text comes back whole; "|ab|" has a = 0 and z =
    // 3 and gives "ab".
    if (a == std::string::npos || z == a)
        return s;
    return s.substr(a + 1, z - a - 1);
}

std::string case_test_name(const CaseText &c, size_t i)
{
    std::string n = c.file.substr(0, c.file.rfind('.')) + "_" + c.name;
    for (char &ch : n)
        if (!isalnum((unsigned char)ch))
            ch = '_';
    // The index keeps names apart that become equal above: "a b" and "a-b" both turn into "a_b".
    return n + "_" + std::to_string(i);
}

std::vector<size_t> case_indexes(size_t n)
{
    std::vector<size_t> v;
    for (size_t i = 0; i < n; i++)
        v.push_back(i);
    return v;
}

} // namespace tst
