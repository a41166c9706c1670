// The function-key macros file: reading, writing and saving mmacs.
#pragma once

#include <cstdio>

// Reads macro lines from fp with the personal-file rules (only "pu" lines
// count); looks at no more than the first 11 lines. glob is always false.
int macros_read(FILE *fp, int glob);
// Writes one line per public macro changed at user level, F1 to F10.
// Returns 0, or -1 when a write failed.
int macros_write(FILE *fp, int glob);
// Writes the macros file (home_path of parameter "macros") when parameter
// "changed" is exactly "CHANGED". 0 (also when nothing was to do) or -1.
int save_macros();
