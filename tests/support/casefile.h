// Case files: tests written as data, one directive a line, in the manner of
// libvterm's test scripts. The emulator's cases (unit/emul/cases/*.vt) and the
// screen driver's (unit/window/cases/*.drv) share the reading and the byte
// notation.
//
//   === NAME      starts a case; every other line belongs to the case above
//   # ...         a comment; empty lines are skipped
//   VERB REST     a directive: the first word and the rest of the line
//   |TEXT|        a row of text (verb "|", rest the whole line)
#pragma once

#include <string>
#include <vector>

namespace tst {

struct CaseLine {
    int no;             // line number in the file
    std::string verb;
    std::string rest;
};

struct CaseText {
    std::string file;   // file name without the directory
    std::string name;
    std::vector<CaseLine> lines;
};

// The cases of every file dir/*.ext (ext with its dot), files in name order.
std::vector<CaseText> read_cases(const std::string &dir, const std::string &ext);

// Bytes from case notation: \e or \E is ESC, \xHH a byte, \r \n \t \b, and a
// doubled backslash one backslash.
std::string unescape(const std::string &s);
// The same notation back, for messages: ESC as \e, other control and 8-bit
// bytes as \xHH.
std::string printable(const std::string &s);
// The text between the first and the last '|' (the whole text without them).
std::string barred(const std::string &s);
// A test name for case i of c: the file, the case name and the index, with
// everything but letters and digits as '_'.
std::string case_test_name(const CaseText &c, size_t i);
// 0 .. n-1, the parameters of a test suite over n cases.
std::vector<size_t> case_indexes(size_t n);

} // namespace tst
