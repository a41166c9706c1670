// The telnet / com-port decoder on whatever a server sends. The first byte
// picks the kind of line and how the rest is cut into reads. Whatever comes,
// the payload is never longer than what came in, replies are whole telnet
// commands, and payload encoded for the wire decodes to itself.
#include "serial/netcodec.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    NetKind kind = data[0] % 3 == 0 ? NetKind::tcp : data[0] % 3 == 1 ? NetKind::telnet : NetKind::rfc2217;
    size_t step = 1 + data[0] / 3 % 17;
    data++;
    size--;
    NetCodec c(kind);
    c.opening();
    std::string payload, reply;
    std::vector<ComAnswer> answers;
    for (size_t off = 0; off < size; off += step)
        c.decode(data + off, size - off < step ? size - off : step, payload, reply, answers);
    if (payload.size() > size)
        abort();
    if (reply.size() % 3 != 0)
        abort();
    for (size_t i = 0; i < reply.size(); i += 3)
        if (static_cast<unsigned char>(reply[i]) != tn::IAC)
            abort();

    // Our own encoding of the same bytes read back by a peer in binary.
    NetCodec a(kind), b(kind);
    a.opening();
    b.opening();
    const std::string agree("\xff\xfd\x00\xff\xfb\x00", 6);
    std::string ignore, ignore2;
    std::vector<ComAnswer> ign;
    a.decode(reinterpret_cast<const unsigned char *>(agree.data()), agree.size(), ignore, ignore2, ign);
    b.decode(reinterpret_cast<const unsigned char *>(agree.data()), agree.size(), ignore, ignore2, ign);
    std::string wire, back;
    a.encode(reinterpret_cast<const char *>(data), size, wire);
    b.decode(reinterpret_cast<const unsigned char *>(wire.data()), wire.size(), back, ignore2, ign);
    if (back != std::string(reinterpret_cast<const char *>(data), size))
        abort();
    return 0;
}
