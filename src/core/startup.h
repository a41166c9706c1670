// The back half of main: port, screen, terminal mode and shutdown.
#pragma once

#include "base/options.h"

// Runs from the port opening to the end; returns the exit status.
int startup_main(const StartOptions &opt);

// Runs the callin command, if one is configured (every way out does).
void run_callin();
