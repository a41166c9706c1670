// Transitional: the owner units' headers of what used to be declared here.
#pragma once

#include "config/params.h"
#include "core/longopts.h"
#include "core/options.h"
#include "core/signals.h"
#include "core/status.h"
#include "emul/vt.h"
#include "serial/inputwait.h"
#include "serial/port.h"
#include "serial/privs.h"
