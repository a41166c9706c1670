// The modem's answers while dialling, bytes in and events out: assembles the
// response line and recognises the connect and failure strings. No I/O and no
// process-wide state, so that every rule can be tried on a transcript.
#pragma once

#include <cstddef>

// The strings a dial listens for: the connect string and the four failure
// strings, compared in this order (an empty failure string is skipped).
struct DialWords {
    const char *connect;
    const char *fail[4];
};

// The response line so far. At most 127 characters are kept; the rest of a
// longer line is dropped. CR or LF ends a line, and the next byte starts a
// new one.
struct ResponseLine {
    char text[128] = {};
    int len = 0;
    bool ended = false;
};

enum class Response { none, connect, failure };

struct ResponseEvent {
    Response kind = Response::none;
    int speed = 0;              // connect: the number after the connect string, 0 when none
    const char *word = nullptr; // failure: the failure string the line begins with
    std::size_t used = 0;       // bytes taken, the one that made the event included
};

// Takes the n bytes into line, one at a time, until a byte makes an event:
// a line that ends and begins with the connect string (recognised only at
// its end, so that the speed after it is complete), or a line that so far
// begins with a failure string (recognised as soon as it does). Returns that
// event and how many bytes it took, or kind none with all n taken.
ResponseEvent response_feed(ResponseLine &line, const DialWords &words, const char *bytes, std::size_t n);
