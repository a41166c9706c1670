// The three host-output workloads the benchmarks share, generated
// deterministically (a fixed linear congruential generator), so every run and
// every program under measurement sees the same bytes:
//   0 plain_text      lines of 20-77 random words and CR LF, scrolling all the time;
//   1 colour_changes  a foreground/background change before every word, bold on
//                     or off every fourth word, a reset per line;
//   2 screen_updates  random cursor positioning, erase in line and display,
//                     clear screen, scrolling regions, insert and delete line,
//                     short text runs, for an 80x24 screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace workloads {

constexpr size_t SIZE = 1 << 20;
constexpr int COLS = 80, ROWS = 24;

struct Rng {
    uint32_t s = 12345;
    uint32_t next()
    {
        s = s * 1103515245u + 12345u;
        return s >> 8;
    }
    int below(int n) { return (int)(next() % (uint32_t)n); }
};

inline std::string word(Rng &r)
{
    std::string w;
    for (int n = 2 + r.below(8); n > 0; n--) w += (char)('a' + r.below(26));
    return w;
}

inline std::string plain_text()
{
    Rng r;
    std::string s;
    while (s.size() < SIZE) {
        std::string line;
        int len = 20 + r.below(58);
        while ((int)line.size() < len) line += word(r) + ' ';
        s += line.substr(0, len) + "\r\n";
    }
    return s;
}

inline std::string colour_text()
{
    Rng r;
    std::string s;
    while (s.size() < SIZE) {
        int col = 0;
        while (col < 70) {
            char sgr[32];
            std::snprintf(sgr, sizeof sgr, "\033[%d;%dm", 30 + r.below(8), 40 + r.below(8));
            s += sgr;
            if (r.below(4) == 0) s += r.below(2) ? "\033[1m" : "\033[0m";
            std::string w = word(r) + ' ';
            s += w;
            col += (int)w.size();
        }
        s += "\033[0m\r\n";
    }
    return s;
}

inline std::string screen_updates()
{
    Rng r;
    std::string s;
    char buf[48];
    while (s.size() < SIZE) {
        switch (r.below(8)) {
        case 0:
            std::snprintf(buf, sizeof buf, "\033[%d;%dr", 1 + r.below(8), 12 + r.below(13));
            s += buf;
            break;
        case 1: s += "\033[r"; break;
        case 2: s += r.below(2) ? "\033[2L" : "\033[3M"; break;
        case 3: s += r.below(2) ? "\033[K" : "\033[J"; break;
        case 4: s += "\033[2J"; break;
        default: break;
        }
        std::snprintf(buf, sizeof buf, "\033[%d;%dH", 1 + r.below(ROWS), 1 + r.below(COLS - 20));
        s += buf;
        s += word(r) + ' ' + word(r);
        if (r.below(3) == 0) s += "\r\n\n";
    }
    return s;
}

// Plain text as today's hosts send it: lines like plain_text's, where about
// one word in three is UTF-8 (accented Latin, Greek, Cyrillic, box drawing,
// CJK and emoji, which take two columns). Lines stay within 77 columns.
inline std::string utf8_text()
{
    struct W {
        const char *s;
        int cols;
    };
    static const W words[] = {
        {"gr\xC3\xBC\xC3\x9F" "e", 5},  {"caf\xC3\xA9", 4},   {"na\xC3\xAFve", 5},
        {"Stra\xC3\x9F" "e", 6},        {"fa\xC3\xA7" "ade", 6},
        {"\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1", 6},
        {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", 6},
        {"\xE2\x94\x80\xE2\x94\xBC\xE2\x94\x80", 3}, {"\xE2\x9C\x93", 1}, {"\xE2\x97\x8F", 1},
        {"\xE2\x82\xAC" "100", 4},    {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 6},
        {"\xE4\xB8\xAD\xE6\x96\x87", 4}, {"\xF0\x9F\x98\x80", 2},
    };
    Rng r;
    std::string s;
    while (s.size() < SIZE) {
        std::string line;
        int len = 20 + r.below(58), cols = 0;
        for (;;) {
            std::string w;
            int wc;
            if (r.below(3) == 0) {
                const W &u = words[r.below((int)(sizeof words / sizeof words[0]))];
                w = u.s;
                wc = u.cols;
            } else {
                w = word(r);
                wc = (int)w.size();
            }
            if (cols + wc > len) break;
            line += w + ' ';
            cols += wc + 1;
        }
        s += line + "\r\n";
    }
    return s;
}

inline const std::string &get(int which)
{
    static const std::string w[3] = {plain_text(), colour_text(), screen_updates()};
    return w[which];
}

inline const char *const names[3] = {"plain_text", "colour_changes", "screen_updates"};

}  // namespace workloads
