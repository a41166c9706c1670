// Telnet as a serial port's transport: binary both ways, no go-ahead, com-port
// control when asked for, every other option refused.
#include "serial/netcodec.h"

using namespace tn;

namespace {

void put3(std::string &out, unsigned char a, unsigned char b, unsigned char c)
{
    out += static_cast<char>(a);
    out += static_cast<char>(b);
    out += static_cast<char>(c);
}

// The longest subnegotiation kept: com-port answers are a few bytes; the
// rest of a longer one (an option we refused anyway) is dropped.
constexpr size_t SB_MAX = 64;

} // namespace

void NetCodec::reset(NetKind k)
{
    *this = NetCodec(k);
}

bool NetCodec::speaks(unsigned char opt, bool ours) const
{
    if (kind_ == NetKind::tcp)
        return false;
    if (opt == OPT_BINARY || opt == OPT_SGA)
        return true;
    // Com-port control is ours to offer; the server does not offer it to us.
    return opt == OPT_COMPORT && ours && kind_ == NetKind::rfc2217;
}

std::string NetCodec::opening()
{
    std::string out;
    if (kind_ == NetKind::tcp)
        return out;
    for (unsigned char opt : {OPT_BINARY, OPT_SGA}) {
        put3(out, IAC, WILL, opt);
        put3(out, IAC, DO, opt);
        asked_us_[opt] = asked_him_[opt] = true;
    }
    if (kind_ == NetKind::rfc2217) {
        put3(out, IAC, WILL, OPT_COMPORT);
        asked_us_[OPT_COMPORT] = true;
    }
    return out;
}

void NetCodec::negotiate(unsigned char verb, unsigned char opt, std::string &reply)
{
    switch (verb) {
    case DO:
        if (!speaks(opt, true)) {
            put3(reply, IAC, WONT, opt);
        } else if (!us_[opt]) {
            us_[opt] = true;
            // An answer to our own WILL needs none; a request does.
            if (!asked_us_[opt])
                put3(reply, IAC, WILL, opt);
        }
        asked_us_[opt] = false;
        break;
    case DONT: {
        bool was = us_[opt];
        if (opt == OPT_COMPORT && kind_ == NetKind::rfc2217 && (asked_us_[opt] || was))
            refused_comport_ = true;
        us_[opt] = asked_us_[opt] = false;
        if (was)
            put3(reply, IAC, WONT, opt);
        break;
    }
    case WILL:
        if (!speaks(opt, false)) {
            // Echo included: the device echoes what it wants echoed.
            put3(reply, IAC, DONT, opt);
        } else if (!him_[opt]) {
            him_[opt] = true;
            if (!asked_him_[opt])
                put3(reply, IAC, DO, opt);
        }
        asked_him_[opt] = false;
        break;
    case WONT: {
        bool was = him_[opt];
        him_[opt] = asked_him_[opt] = false;
        if (was)
            put3(reply, IAC, DONT, opt);
        break;
    }
    }
}

void NetCodec::subneg(std::vector<ComAnswer> &answers)
{
    if (sb_.size() < 2 || static_cast<unsigned char>(sb_[0]) != OPT_COMPORT)
        return;
    auto cmd = static_cast<unsigned char>(sb_[1]);
    if (cmd < cpc::SERVER)
        return;   // a server's request: not one a client answers
    cmd = static_cast<unsigned char>(cmd - cpc::SERVER);
    std::string data = sb_.substr(2);
    if (cmd == cpc::NOTIFY_MODEMSTATE && !data.empty())
        modemstate_ = static_cast<unsigned char>(data[0]);
    else if (cmd == cpc::NOTIFY_LINESTATE && !data.empty())
        linestate_ = static_cast<unsigned char>(data[0]);
    else
        answers.push_back({cmd, std::move(data)});
}

void NetCodec::decode(const unsigned char *p, size_t n, std::string &payload, std::string &reply,
                      std::vector<ComAnswer> &answers)
{
    if (kind_ == NetKind::tcp) {
        payload.append(reinterpret_cast<const char *>(p), n);
        return;
    }
    for (size_t i = 0; i < n; i++) {
        unsigned char b = p[i];
        switch (st_) {
        case St::cr:
            st_ = St::data;
            // Outside binary a lone CR travels as CR NUL.
            if (b == 0)
                break;
            [[fallthrough]];
        case St::data:
            if (b == IAC) {
                st_ = St::iac;
            } else {
                payload += static_cast<char>(b);
                if (b == '\r' && !him_[OPT_BINARY])
                    st_ = St::cr;
            }
            break;
        case St::iac:
            st_ = St::data;
            if (b == IAC) {
                payload += static_cast<char>(b);
            } else if (b >= WILL && b <= DONT) {
                verb_ = b;
                st_ = St::verb;
            } else if (b == SB) {
                sb_.clear();
                st_ = St::sb;
            }
            // Anything else (NOP, GA, a stray SE) carries nothing for us.
            break;
        case St::verb:
            negotiate(verb_, b, reply);
            st_ = St::data;
            break;
        case St::sb:
            if (b == IAC)
                st_ = St::sb_iac;
            else if (sb_.size() < SB_MAX)
                sb_ += static_cast<char>(b);
            break;
        case St::sb_iac:
            if (b == IAC) {
                st_ = St::sb;
                if (sb_.size() < SB_MAX)
                    sb_ += static_cast<char>(b);
            } else if (b == SE) {
                subneg(answers);
                st_ = St::data;
            } else {
                // A command inside a subnegotiation: it was never ended.
                // The command is taken as one, so data is not swallowed.
                st_ = St::iac;
                --i;
            }
            break;
        }
    }
}

void NetCodec::encode(const char *p, size_t n, std::string &out) const
{
    if (kind_ == NetKind::tcp) {
        out.append(p, n);
        return;
    }
    for (size_t i = 0; i < n; i++) {
        out += p[i];
        if (static_cast<unsigned char>(p[i]) == IAC)
            out += static_cast<char>(IAC);
        else if (p[i] == '\r' && !us_[OPT_BINARY] && !asked_us_[OPT_BINARY])
            out += '\0';
    }
}

std::string NetCodec::comport(unsigned char cmd, const std::string &value)
{
    std::string out;
    put3(out, IAC, SB, OPT_COMPORT);
    out += static_cast<char>(cmd);
    for (char c : value) {
        out += c;
        if (static_cast<unsigned char>(c) == IAC)
            out += c;
    }
    out += static_cast<char>(IAC);
    out += static_cast<char>(SE);
    return out;
}

std::string NetCodec::baudrate(uint32_t bps)
{
    std::string v(4, '\0');
    for (int i = 0; i < 4; i++)
        v[i] = static_cast<char>((bps >> (24 - 8 * i)) & 0xff);
    return comport(cpc::SET_BAUDRATE, v);
}
