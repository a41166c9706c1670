// Front half of main: argument vector, options, configuration selection,
// access check, configuration load and the colour rule.
#pragma once

#include "base/options.h"

// The program's entry point; returns the exit status.
int velotra_main(int argc, char **argv);

// Build date shown by -h, in the form "Feb 26 1996".
const char *build_date();
