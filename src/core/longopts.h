// Long options ("--device PATH", "--speed=N", ...) beside the single-letter
// ones. Each option is one row of a table: its name, whether it takes a
// value, what it does with it, and its line in --help.
#pragma once

#include "base/options.h"

// Decodes the long option in vec[*word] (a word beginning with "--" that is
// not "--" itself). A value comes after "=" or as the next word, which *word
// then moves past. Returns 0, or -1 after the option parser's diagnostic for
// an unknown option or a missing or unwanted value (the caller gives the usage
// lines). A value the option refuses ends the program with status 1 after a
// message naming the option and the values it takes; --help and --version
// end it with status 0.
int long_option(StartOptions &opt, char **vec, int nvec, int *word, const char *envval);

// Once the configuration is loaded: works out the rest of the record (the
// character sets, the stop bits, whether the device is opened with the
// user's ids) and has the parameter table take the device, speed, framing and
// flow control of this run. Ends the program with status 1 when the user may
// not use the device.
void apply_line_options(StartOptions &opt);

// The -h text; --help adds the long options after it.
void help_text(const char *envval);
