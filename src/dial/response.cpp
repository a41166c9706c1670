// Response-line assembly and matching for the dial engine; see response.h.
#include "dial/response.h"

#include <climits>
#include <cstring>

namespace {

// Does the line (len bytes, may hold any byte) begin with s?
bool line_begins(const char *line, int len, const char *s)
{
    std::size_t n = std::strlen(s);
    return static_cast<std::size_t>(len) >= n && std::memcmp(line, s, n) == 0;
}

// The speed after the connect string: leading blanks, then decimal digits.
int connect_speed(const char *line, int len, int skip)
{
    int i = skip;
    while (i < len && (line[i] == ' ' || line[i] == '\t'))
        i++;
    long v = 0;
    while (i < len && line[i] >= '0' && line[i] <= '9') {
        v = v * 10 + (line[i] - '0');
        if (v > INT_MAX)
            v = INT_MAX;
        i++;
    }
    return static_cast<int>(v);
}

} // namespace

ResponseEvent response_feed(ResponseLine &line, const DialWords &words, const char *bytes, std::size_t n)
{
    ResponseEvent ev;
    while (ev.used < n) {
        char c = bytes[ev.used++];
        if (line.ended) {
            line.len = 0;
            line.ended = false;
        }
        if (c == '\r' || c == '\n')
            line.ended = true;
        else if (line.len < static_cast<int>(sizeof line.text) - 1)
            line.text[line.len++] = c;
        line.text[line.len] = 0;

        if (line.ended && line_begins(line.text, line.len, words.connect)) {
            ev.kind = Response::connect;
            ev.speed = connect_speed(line.text, line.len, static_cast<int>(std::strlen(words.connect)));
            return ev;
        }
        for (const char *s : words.fail) {
            if (s[0] && line_begins(line.text, line.len, s)) {
                ev.kind = Response::failure;
                ev.word = s;
                return ev;
            }
        }
    }
    return ev;
}
