#include "core/options.h"

#include "core/globals.h"
#include "core/startup.h"

const char *build_date() { return __DATE__; }

int velotra_main(int, char **)
{
    StartOptions opt;
    return startup_main(opt);
}
