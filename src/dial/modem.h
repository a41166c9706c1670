// Talking to the modem: configured strings in a small escape notation, and
// the three fixed conversations (initialise, reset, hang up).
#pragma once

// Sends s to the port, one write per byte. how 0 (modem strings): "^x" sends
// x & 31, "^^" a caret, "~" pauses one second. how 1 (macros): "~" is sent as
// itself and "^~" is the one-second pause. A trailing lone "^" is sent as is.
// Write errors are ignored; the string is sent to its end unless the line
// stops taking output, when the rest is given up.
void mputs(const char *s, int how);

// Initialises the modem (parameter minit) after dropping DTR; shows
// "Initializing Modem" meanwhile. Does nothing when minit is empty.
void modeminit();

// Sends the reset string (parameter mreset), if any.
void modemreset();

// Hangs up by dropping DTR (mdropdtr Yes) or with the mhangup string, shows
// "Hanging up" meanwhile, and clears bogus_dcd.
void hangup();

// Length of one pause in milliseconds (1000): a "~" ("^~" in macros) and the
// wait after a hang-up string. Tests shorten it.
extern int modem_pause_ms;
