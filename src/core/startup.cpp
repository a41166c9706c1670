#include "core/startup.h"

int startup_main(const StartOptions &)
{
    return 0;
}
