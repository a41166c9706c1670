// The byte stream of a serial port served over the network: raw TCP, telnet,
// or telnet with the com-port control option (RFC 2217). Pure: bytes in,
// payload, replies and events out; no descriptors, no clocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class NetKind { tcp, telnet, rfc2217 };

// Telnet's command bytes and the options this program speaks.
namespace tn {
inline constexpr unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250,
                               SE = 240;
inline constexpr unsigned char OPT_BINARY = 0, OPT_ECHO = 1, OPT_SGA = 3, OPT_COMPORT = 44;
}

// Com-port control commands as the client sends them; the server answers
// with the same command plus 100.
namespace cpc {
inline constexpr unsigned char SET_BAUDRATE = 1, SET_DATASIZE = 2, SET_PARITY = 3, SET_STOPSIZE = 4,
                               SET_CONTROL = 5, NOTIFY_LINESTATE = 6, NOTIFY_MODEMSTATE = 7,
                               PURGE_DATA = 12;
inline constexpr unsigned char SERVER = 100;
// SET-CONTROL values.
inline constexpr unsigned char FLOW_NONE = 1, FLOW_XONXOFF = 2, FLOW_HARDWARE = 3, BREAK_ON = 5,
                               BREAK_OFF = 6, DTR_ON = 8, DTR_OFF = 9, RTS_ON = 11, RTS_OFF = 12;
// SET-PARITY values.
inline constexpr unsigned char PAR_NONE = 1, PAR_ODD = 2, PAR_EVEN = 3, PAR_MARK = 4, PAR_SPACE = 5;
// NOTIFY-MODEMSTATE bits.
inline constexpr unsigned char MS_CD = 0x80, MS_RI = 0x40, MS_DSR = 0x20, MS_CTS = 0x10;
}

// The server's answer to one of our com-port commands.
struct ComAnswer {
    unsigned char cmd;      // the client command it answers (SET_BAUDRATE ...)
    std::string data;       // its value bytes, IAC undoubled
};

class NetCodec {
public:
    explicit NetCodec(NetKind k = NetKind::tcp) : kind_(k) {}
    void reset(NetKind k);
    NetKind kind() const { return kind_; }

    // What we ask for as soon as the connection is made: BINARY and
    // SUPPRESS-GO-AHEAD both ways, and com-port control for rfc2217.
    std::string opening();

    // Takes n bytes from the server. Payload bytes are appended to payload,
    // answers the server must get to reply; server answers to com-port
    // commands go to answers. Keeps its place across calls, so a command
    // split between two reads is understood.
    void decode(const unsigned char *p, size_t n, std::string &payload, std::string &reply,
                std::vector<ComAnswer> &answers);

    // Payload for the server: IAC doubled, appended to out. Outside binary
    // a CR is followed by NUL; binary counts from the moment it is asked for
    // (servers agree, and take what follows their agreement as binary: a NUL
    // added in between would reach the device), until the server refuses.
    void encode(const char *p, size_t n, std::string &out) const;

    // A com-port command with its value bytes, IAC doubled, framed in
    // IAC SB COM-PORT-OPTION ... IAC SE.
    static std::string comport(unsigned char cmd, const std::string &value);
    static std::string comport(unsigned char cmd, unsigned char value)
    {
        return comport(cmd, std::string(1, static_cast<char>(value)));
    }
    static std::string baudrate(uint32_t bps);

    // The server agreed to com-port control / refused it.
    bool comport_on() const { return us_[tn::OPT_COMPORT]; }
    bool comport_refused() const { return refused_comport_; }
    // The last NOTIFY-MODEMSTATE / NOTIFY-LINESTATE value, -1 before any.
    int modemstate() const { return modemstate_; }
    int linestate() const { return linestate_; }

private:
    enum class St { data, cr, iac, verb, sb, sb_iac };
    bool speaks(unsigned char opt, bool ours) const;
    void negotiate(unsigned char verb, unsigned char opt, std::string &reply);
    void subneg(std::vector<ComAnswer> &answers);

    NetKind kind_;
    St st_ = St::data;
    unsigned char verb_ = 0;
    std::string sb_;
    bool us_[256] = {};        // options in force on our side
    bool him_[256] = {};       // options in force on the server's side
    bool asked_us_[256] = {};  // WILL sent, answer awaited
    bool asked_him_[256] = {}; // DO sent, answer awaited
    bool refused_comport_ = false;
    int modemstate_ = -1;
    int linestate_ = -1;
};
