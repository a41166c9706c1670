// Line-end and erase-key maps.
#include "core/maps.h"

#include <cstring>
#include <string_view>

// Turns map names into bits and back, and rewrites bytes by those bits. One table serves both
// parsing and naming, while the translation tests the bits itself, so a new map needs a table row
// and a branch there.
int map_in = 0;
int map_out = 0;

namespace {

struct MapName {
    const char *name;
    int bit;
};
constexpr MapName map_table[] = {
    {"lfcrlf", MAP_LFCRLF}, {"crcrlf", MAP_CRCRLF}, {"crlf", MAP_CRLF},
    {"del2bs", MAP_DEL2BS}, {"bs2del", MAP_BS2DEL},
};

} // namespace

int map_parse(const char *spec, int *bits)
{
    std::string_view s(spec);
    int b = 0;
    if (s == "none") {
        *bits = 0;
        return 0;
    }
    while (true) {
        size_t comma = s.find(',');
        std::string_view word = s.substr(0, comma);
        bool known = false;
        for (const MapName &m : map_table)
            if (word == m.name) {
                b |= m.bit;
                known = true;
            }
        // An empty word, as from "lfcrlf,", or "none" inside a list also fails here, before *bits
        // is written.
        if (!known)
            return -1;
        if (comma == std::string_view::npos)
            break;
        s.remove_prefix(comma + 1);
    }
    *bits = b;
    return 0;
}

const char *map_names(int bits)
{
    static char buf[64];
    buf[0] = 0;
    for (const MapName &m : map_table)
        if (bits & m.bit) {
            if (buf[0])
                strncat(buf, ",", sizeof buf - strlen(buf) - 1);
            strncat(buf, m.name, sizeof buf - strlen(buf) - 1);
        }
    return buf;
}

size_t map_apply(int bits, const char *in, size_t n, char *out)
{
    size_t k = 0;
    for (size_t i = 0; i < n; i++) {
        char c = in[i];
        // One branch at most runs per input byte, so results are not mapped again: del2bs with
        // bs2del swaps the two, and crcrlf wins over crlf.
        if (c == '\n' && (bits & MAP_LFCRLF)) {
            out[k++] = '\r';
        } else if (c == '\r' && (bits & MAP_CRCRLF)) {
            out[k++] = '\r';
            c = '\n';
        } else if (c == '\r' && (bits & MAP_CRLF)) {
            c = '\n';
        } else if (c == 0x7f && (bits & MAP_DEL2BS)) {
            c = 8;
        } else if (c == 8 && (bits & MAP_BS2DEL)) {
            c = 0x7f;
        }
        out[k++] = c;
    }
    return k;
}

int map_in_next(int bits)
{
    if (bits == 0)
        return MAP_LFCRLF;
    if (bits == MAP_LFCRLF)
        return MAP_CRCRLF;
    // Any other combination, even lfcrlf with del2bs, steps to none.
    return 0;
}
