#include "core/globals.h"

int velotra_main(int, char **)
{
    return 0;
}
