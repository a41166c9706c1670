// Byte maps for devices that end lines differently from the terminal: on the
// bytes the host sends (input) and on the bytes typed keys send (output).
#pragma once

#include <cstddef>

// Map bits; any of them may be in force in either direction.
inline constexpr int MAP_LFCRLF = 1;   // LF becomes CR LF
inline constexpr int MAP_CRCRLF = 2;   // CR becomes CR LF
inline constexpr int MAP_CRLF = 4;     // CR becomes LF
inline constexpr int MAP_DEL2BS = 8;   // DEL becomes BS
inline constexpr int MAP_BS2DEL = 16;  // BS becomes DEL

extern int map_in;    // maps on host bytes before they are shown
extern int map_out;   // maps on the bytes of typed keys before they are sent

// Parses "none" or a comma-separated list of map names (lfcrlf, crcrlf,
// crlf, del2bs, bs2del) into *bits. -1 on an unknown name.
int map_parse(const char *spec, int *bits);
// The names of the maps in bits, comma-separated ("" for none). One static
// buffer, overwritten by the next call.
const char *map_names(int bits);
// Copies n bytes from in to out (room for 2 * n) with the maps in bits
// applied; returns the length written.
size_t map_apply(int bits, const char *in, size_t n, char *out);
// The input map the session command steps to next: none, lfcrlf, crcrlf.
int map_in_next(int bits);
