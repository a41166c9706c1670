#include "config/macros.h"

#include "config/params.h"

int macros_read(FILE *, int) { return 0; }
int macros_write(FILE *, int) { return 0; }
int save_macros() { return 0; }
