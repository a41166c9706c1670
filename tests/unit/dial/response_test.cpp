// The modem's answers as transcripts: bytes in, the event out, without a
// port or a screen. Each transcript is also fed one byte at a time, since a
// real modem's answer arrives in pieces of any size.
#include "dial/response.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

const DialWords defaults = {"CONNECT", {"NO CARRIER", "BUSY", "NO DIALTONE", "VOICE"}};

struct Outcome {
    Response kind = Response::none;
    int speed = 0;
    std::string word;
    std::size_t used = 0;   // bytes taken up to the event, over all calls
    std::string line;       // the response line as it then stood
};

// Hands bytes to response_feed() in chunks of at most piece bytes until an event comes or the
// input runs out. The next chunk starts where ev.used left off, so the result must be the same for
// every piece size.
Outcome feed(const DialWords &w, const std::string &bytes, std::size_t piece)
{
    ResponseLine line;
    Outcome o;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t n = std::min(piece, bytes.size() - at);
        ResponseEvent ev = response_feed(line, w, bytes.data() + at, n);
        EXPECT_LE(ev.used, n);
        at += ev.used;
        o.used = at;
        if (ev.kind != Response::none) {
            o.kind = ev.kind;
            o.speed = ev.speed;
            o.word = ev.word ? ev.word : "";
            break;
        }
        // n is at least 1 here, so taking all of it also moves the loop on; a call that took
        // nothing without an event would be repeated with the same bytes.
        EXPECT_EQ(ev.used, n);   // no event: every byte taken
    }
    // Copied by len, not as a C string, so a zero byte stored inside the line shows up in the
    // comparison.
    o.line.assign(line.text, static_cast<std::size_t>(line.len));
    EXPECT_EQ(line.text[line.len], 0);
    return o;
}

TEST(Response, Transcripts)
{
    // The explicit length of 8 keeps the zero byte; built as a C string, it would stop after six
    // bytes.
    const std::string binary = std::string("\x1b[2J\xff\x01\x00\x80", 8);
    // Any line begins with an empty string, so matching one would turn every line into a failure.
    // Here just BUSY may match, and NO CARRIER passes as ordinary text.
    const DialWords gaps = {"CONNECT", {"", "BUSY", "", ""}};
    // The connect string is part of the failure string, so the answer NO CARRIER holds both.
    const DialWords carrier = {"CARRIER", {"NO CARRIER", "", "", ""}};
    struct Case {
        const char *name;
        const DialWords &words;
        std::string bytes;
        Response kind;
        int speed;
        std::string word;
        std::size_t used;
        std::string line;
    } cases[] = {
        {"echo, then connect with a speed", defaults, "ATDT5551234\r\r\nCONNECT 2400\r\nmore", Response::connect,
         2400, "", 27, "CONNECT 2400"},
        {"connect without a speed", defaults, "\r\nCONNECT\r", Response::connect, 0, "", 10, "CONNECT"},
        {"connect not ended is no connection yet", defaults, "\r\nCONNECT 9600", Response::none, 0, "", 14,
         "CONNECT 9600"},
        {"line feed alone ends a line", defaults, "\nCONNECT 38400/ARQ\n", Response::connect, 38400, "", 19,
         "CONNECT 38400/ARQ"},
        {"blanks before the speed", defaults, "CONNECT \t 57600\r", Response::connect, 57600, "", 16,
         "CONNECT \t 57600"},
        {"failure recognised before its line ends", defaults, "\r\nBUSY\r\n", Response::failure, 0, "BUSY", 6,
         "BUSY"},
        {"failure needs all of its string", defaults, "\r\nNO DIAL", Response::none, 0, "", 9, "NO DIAL"},
        {"the fourth failure string", defaults, "\r\nVOICE", Response::failure, 0, "VOICE", 7, "VOICE"},
        {"connect word inside a line", defaults, "\r\nNOT CONNECT 2400\r\nVOICE", Response::failure, 0,
         "VOICE", 25, "VOICE"},
        {"binary before the answer", defaults, "\r\n" + binary + "\r\nNO CARRIER\r\n", Response::failure, 0,
         "NO CARRIER", 22, "NO CARRIER"},
        {"long lines are cut to 127", defaults,
         "\r\n" + std::string(300, 'x') + "\r\nCONNECT 14400" + std::string(200, 'y') + "\r",
         Response::connect, 14400, "", 2 + 300 + 2 + 13 + 200 + 1, "CONNECT 14400" + std::string(114, 'y')},
        {"a long line still begins with its failure", defaults, "NO CARRIER" + std::string(200, '!'),
         Response::failure, 0, "NO CARRIER", 10, "NO CARRIER"},
        {"empty failure strings are skipped", gaps, "\r\nNO CARRIER\r\nBUSY", Response::failure, 0, "BUSY", 18,
         "BUSY"},
        {"failure strings are matched before the connect string", carrier, "\r\nNO CARRIER\r\n",
         Response::failure, 0, "NO CARRIER", 12, "NO CARRIER"},
    };
    for (const Case &c : cases) {
        // Pieces of five split words and CR LF pairs at shifting places. used counts through the
        // byte that settled the event: in the first case 11 for the echo, 3 for its line ends, 12
        // for CONNECT 2400 and 1 for the CR make 27, leaving the LF and "more" untaken.
        for (std::size_t piece : {c.bytes.size(), std::size_t{1}, std::size_t{5}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            Outcome o = feed(c.words, c.bytes, piece);
            EXPECT_EQ(o.kind, c.kind);
            EXPECT_EQ(o.speed, c.speed);
            EXPECT_EQ(o.word, c.word);
            EXPECT_EQ(o.used, c.used);
            EXPECT_EQ(o.line, c.line);
        }
    }
}

// The line carries over from one call to the next. A failing line stays
// failing until it ends (the dial engine starts its next attempt on a fresh
// line anyway).
TEST(Response, LineCarriesOverBetweenCalls)
{
    ResponseLine line;
    // The cut falls inside CONNECT. OK ends its own line without an event, so just CONN is held
    // after the first call.
    const std::string a = "\r\nOK\r\nCONN", b = "ECT 1200\r\n";
    ResponseEvent ev = response_feed(line, defaults, a.data(), a.size());
    EXPECT_EQ(ev.kind, Response::none);
    EXPECT_EQ(ev.used, a.size());
    EXPECT_STREQ(line.text, "CONN");
    ev = response_feed(line, defaults, b.data(), b.size());
    EXPECT_EQ(ev.kind, Response::connect);
    EXPECT_EQ(ev.speed, 1200);
    // The rest of the word, a blank, 1200 and the CR make 3 + 1 + 4 + 1 = 9; the LF is left.
    EXPECT_EQ(ev.used, 9u);
    EXPECT_STREQ(line.text, "CONNECT 1200");

    line = ResponseLine{};
    const std::string busy = "BUSY\r\n";
    ev = response_feed(line, defaults, busy.data(), busy.size());
    EXPECT_EQ(ev.used, 4u);
    // Goes on with the same line after the failure was reported at the Y: the CR brings the
    // failure again and the LF is left.
    ev = response_feed(line, defaults, busy.data() + 4, 2);
    EXPECT_EQ(ev.kind, Response::failure);
    EXPECT_EQ(ev.used, 1u);
}

} // namespace
