// The start-up options record and the flags of the single-letter options.
#include "base/options.h"

StartOptions start_opts;

int alt_override = 0;
int use_status = 0;
int use_color = 0;
int dialog_attr = 0;
int use_attr = 1;
int literal_mode = 0;
char term_type[32] = "dumb";
int st_attr = 0;
