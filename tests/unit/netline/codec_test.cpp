// The telnet / com-port codec on its own: bytes in, payload, replies and
// answers out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/netcodec.h"
#include "serial/netline.h"

#include "bytes.h"

namespace {

using netbytes::b;
using netbytes::all_bytes;

// Drives a NetCodec purely in memory. Each test hands wire bytes to feed, which makes one decode
// call and returns just the payload, reply and com-port answers of that call, while option state
// and half-read commands stay in the codec. The order of opening, feed and encode calls therefore
// matters, because an earlier negotiation changes how later bytes are read or written. The last
// test needs no codec and checks how net_parse sorts address strings.
struct Out {
    std::string payload, reply;
    std::vector<ComAnswer> answers;
};

Out feed(NetCodec &c, const std::string &in)
{
    Out o;
    // The length comes from in.size(), so zero bytes inside the input reach the decoder like any
    // other byte.
    c.decode(reinterpret_cast<const unsigned char *>(in.data()), in.size(), o.payload, o.reply, o.answers);
    return o;
}

TEST(NetCodec, OpeningAsksForBinaryNoGoAheadAndComPortControl)
{
    NetCodec r(NetKind::rfc2217), t(NetKind::telnet), raw(NetKind::tcp);
    // Each triple is IAC (255), a verb and an option. WILL (251) and DO (253) ask for binary (0)
    // and no go-ahead (3) in both directions, while com-port control (44) is just offered with
    // WILL.
    EXPECT_EQ(r.opening(), b({255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3, 255, 251, 44}));
    EXPECT_EQ(t.opening(), b({255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3}));
    EXPECT_EQ(raw.opening(), "");
}

TEST(NetCodec, NegotiationAnswers)
{
    struct Case {
        NetKind kind;
        bool opened;            // our opening was sent first
        std::string in, reply;
        bool comport_on, refused;
    } cases[] = {
        // Answers to our own requests need no reply.
        {NetKind::rfc2217, true, b({255, 253, 0, 255, 251, 0, 255, 253, 44}), "", true, false},
        {NetKind::rfc2217, true, b({255, 254, 44}), "", false, true},
        // A server's own request for what we speak is agreed to, once.
        {NetKind::telnet, false, b({255, 253, 3, 255, 253, 3}), b({255, 251, 3}), false, false},
        {NetKind::telnet, false, b({255, 251, 0}), b({255, 253, 0}), false, false},
        // Everything else is refused: echo, terminal type, and com-port
        // control on a plain telnet line.
        {NetKind::rfc2217, true, b({255, 251, 1, 255, 253, 1, 255, 253, 24}),
         b({255, 254, 1, 255, 252, 1, 255, 252, 24}), false, false},
        {NetKind::telnet, true, b({255, 253, 44}), b({255, 252, 44}), false, false},
        // Switching off what is on is acknowledged; off stays quiet.
        {NetKind::telnet, true, b({255, 253, 0, 255, 254, 0, 255, 254, 0}), b({255, 252, 0}), false, false},
        {NetKind::telnet, true, b({255, 251, 3, 255, 252, 3, 255, 252, 3}), b({255, 254, 3}), false, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        NetCodec k(c.kind);
        // Called for its effect on the codec, the bytes themselves are dropped. Once the requests
        // count as sent, DO 0 is an answer and gets no reply; in the rows without an opening, DO 3
        // is a fresh request and gets WILL 3.
        if (c.opened)
            k.opening();
        Out o = feed(k, c.in);
        EXPECT_EQ(o.reply, c.reply);
        // The rows hold nothing but commands, so a byte showing up here would be a piece of
        // negotiation leaking into the data.
        EXPECT_EQ(o.payload, "");
        EXPECT_EQ(k.comport_on(), c.comport_on);
        EXPECT_EQ(k.comport_refused(), c.refused);
    }
}

TEST(NetCodec, EveryByteValueSurvivesBothWaysInPiecesOfAnySize)
{
    for (NetKind kind : {NetKind::rfc2217, NetKind::telnet, NetKind::tcp}) {
        NetCodec ours(kind), theirs(kind);
        ours.opening();
        theirs.opening();
        // Both sides in binary, as a console server agrees.
        feed(ours, b({255, 253, 0, 255, 251, 0}));
        // WILL 0 is what makes theirs read the wire as binary. Sending is binary from the opening
        // on, and DO 0 confirms it.
        feed(theirs, b({255, 253, 0, 255, 251, 0}));
        std::string data = all_bytes() + all_bytes();
        std::string wire;
        ours.encode(data.data(), data.size(), wire);
        if (kind != NetKind::tcp) {
            // The data is 512 bytes and holds 255 twice; each is doubled, giving 514. A CR sent as
            // CR NUL would break this count too.
            EXPECT_EQ(wire.size(), data.size() + 2);
            EXPECT_NE(wire.find(b({254, 255, 255, 0})), std::string::npos);
        }
        // Step 2 puts the doubled 255 at offsets 255 and 256 into two separate calls, and step
        // 1000 passes the whole wire at once. The same decoder serves all steps, so a pass must
        // not leave a half-read pair behind for the next.
        for (size_t step : {1, 2, 3, 7, 255, 1000}) {
            std::string got;
            for (size_t off = 0; off < wire.size(); off += step)
                got += feed(theirs, wire.substr(off, step)).payload;
            EXPECT_TRUE(got == data) << "step " << step;
        }
    }
}

TEST(NetCodec, CommandsSplitBetweenReadsAndInsideData)
{
    NetCodec k(NetKind::rfc2217);
    k.opening();
    // DO 1 earns a refusal, 255 241 disappears without a reply, and the subnegotiation ends up in
    // modemstate. None of them may disturb the letters around them.
    std::string in = "ab" + b({255, 253, 1}) + "cd" + b({255, 241}) + "e" +
                     b({255, 250, 44, 107, 0xb0, 255, 240}) + "f";
    std::string payload, reply;
    // One byte per call forces the codec to carry every unfinished command over to the next
    // decode.
    for (char ch : in) {
        Out o = feed(k, std::string(1, ch));
        payload += o.payload;
        reply += o.reply;
    }
    EXPECT_EQ(payload, "abcdef");
    EXPECT_EQ(reply, b({255, 252, 1}));
    EXPECT_EQ(k.modemstate(), 0xb0);
}

TEST(NetCodec, ComPortAnswersAndNotifications)
{
    NetCodec k(NetKind::rfc2217);
    k.opening();
    EXPECT_EQ(k.modemstate(), -1);
    Out o = feed(k, b({255, 253, 44, 255, 250, 44, 101, 0, 0, 255, 255, 255, 255, 255, 240,
                      255, 250, 44, 105, 9, 255, 240, 255, 250, 44, 106, 0x10, 255, 240,
                      255, 250, 44, 107, 0x90, 255, 240, 'x'}));
    // Four subnegotiations arrive, but 106 and 107 are notifications kept as line and modem state,
    // so only 101 and 105 become answers. Their codes are reported without the server's offset of
    // 100: 105 comes out as SET_CONTROL, which is sent as 5.
    ASSERT_EQ(o.answers.size(), 2u);
    EXPECT_EQ(o.answers[0].cmd, cpc::SET_BAUDRATE);
    EXPECT_EQ(o.answers[0].data, b({0, 0, 255, 255}));
    EXPECT_EQ(o.answers[1].cmd, cpc::SET_CONTROL);
    EXPECT_EQ(o.answers[1].data, b({9}));
    EXPECT_EQ(k.linestate(), 0x10);
    EXPECT_EQ(k.modemstate(), 0x90);
    EXPECT_EQ(o.payload, "x");
    // A broken subnegotiation ends at the next command; data after it is data.
    o = feed(k, b({255, 250, 44, 101, 1, 255, 253, 1}) + "y");
    EXPECT_EQ(o.payload, "y");
}

TEST(NetCodec, ComPortCommandsDoubleIAC)
{
    EXPECT_EQ(NetCodec::baudrate(57600), b({255, 250, 44, 1, 0, 0, 0xe1, 0, 255, 240}));
    // The value goes out as four bytes, highest first: 0, 255, 0, 255. Doubling each 255 makes six
    // bytes between the command code and the closing 255 240.
    EXPECT_EQ(NetCodec::baudrate(0xff00ff), b({255, 250, 44, 1, 0, 255, 255, 0, 255, 255, 255, 240}));
    EXPECT_EQ(NetCodec::comport(cpc::SET_CONTROL, cpc::DTR_OFF), b({255, 250, 44, 5, 9, 255, 240}));
}

TEST(NetCodec, CarriageReturnOutsideBinary)
{
    // Outside binary a lone CR travels as CR NUL, both ways.
    NetCodec k(NetKind::telnet);
    std::string wire;
    k.encode("a\rb", 3, wire);
    EXPECT_EQ(wire, b({'a', '\r', 0, 'b'}));
    // CR NUL shrinks to a single CR, while CR LF keeps both of its bytes.
    EXPECT_EQ(feed(k, b({'a', '\r', 0, 'b', '\r', '\n'})).payload, "a\rb\r\n");
    // Ours is binary once asked for (what we send next is read as binary by
    // a server that agrees); the server's once it says so.
    k.opening();
    wire.clear();
    k.encode("a\rb", 3, wire);
    EXPECT_EQ(wire, "a\rb");
    EXPECT_EQ(feed(k, b({'a', '\r', 0, 'b'})).payload, "a\rb");
    feed(k, b({255, 251, 0}));
    EXPECT_EQ(feed(k, b({'a', '\r', 0, 'b'})).payload, b({'a', '\r', 0, 'b'}));
    // Refused: back to CR NUL.
    feed(k, b({255, 254, 0}));
    wire.clear();
    k.encode("\r", 1, wire);
    EXPECT_EQ(wire, b({'\r', 0}));
}

TEST(NetParse, UrlForms)
{
    // A result of 1 is a usable network address, 0 a plain device name and -1 a malformed URL.
    // Kind, host and port are compared for 1 alone, so in the other rows they are filler.
    struct Case {
        const char *text;
        int result;
        NetKind kind;
        const char *host, *port;
    } cases[] = {
        {"rfc2217://console.lab:7001", 1, NetKind::rfc2217, "console.lab", "7001"},
        {"telnet://10.0.0.5:23", 1, NetKind::telnet, "10.0.0.5", "23"},
        {"tcp://[::1]:4001", 1, NetKind::tcp, "::1", "4001"},
        {"tcp://[fe80::1%eth0]:4001/", 1, NetKind::tcp, "fe80::1%eth0", "4001"},
        {"/dev/ttyUSB0", 0, NetKind::tcp, "", ""},
        {"ttyS0", 0, NetKind::tcp, "", ""},
        {"rfc2217://host", -1, NetKind::tcp, "", ""},
        {"rfc2217://:2000", -1, NetKind::tcp, "", ""},
        {"tcp://::1:4001", -1, NetKind::tcp, "", ""},
        {"tcp://[::1]4001", -1, NetKind::tcp, "", ""},
        {"tcp://host:0", -1, NetKind::tcp, "", ""},
        {"tcp://host:65536", -1, NetKind::tcp, "", ""},
        {"tcp://host:99999999999999999999", -1, NetKind::tcp, "", ""},
        {"tcp://host:12a", -1, NetKind::tcp, "", ""},
        {"tcp://a/b:12", -1, NetKind::tcp, "", ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        NetAddr a;
        // Reset for each row, so a non-null value after a -1 result must have been set by that
        // very call.
        const char *why = nullptr;
        EXPECT_EQ(net_parse(c.text, a, &why), c.result);
        if (c.result == 1) {
            EXPECT_EQ(a.kind, c.kind);
            EXPECT_STREQ(a.host, c.host);
            EXPECT_STREQ(a.port, c.port);
        }
        if (c.result < 0) {
            EXPECT_NE(why, nullptr);
        }
    }
}

} // namespace
