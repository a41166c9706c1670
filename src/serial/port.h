// Opening and locking the serial port.
#pragma once

#include <sys/types.h>

extern short portfd;            // serial port descriptor, -1 when closed
extern char lockfile[256];      // path of the port lock file, empty when none

// Owner and group of the port device as found just after opening.
extern uid_t portuid;
extern gid_t portgid;

// Opens, locks and sets up the port named by the `port` parameter. doinit is
// 1 normally, 0 with -o (no callout command, no flush). Returns 0 when the
// port is open and locked, -1 after a message on standard error. Always
// returns with the user's ids in force.
int open_term(int doinit);

// Alarm handler that ends a port open taking too long.
void get_alrm(int sig);

// Seconds a port open may take before it is given up (2).
extern unsigned open_timeout;
// How the device is opened (open(2)); tests stand a device whose open never
// returns in its place.
extern int (*port_open_fn)(const char *path, int flags);
// Runs the callout command before the device is opened: below 0 when it
// could not be run at all. The program runner sits above the line code, so
// the core puts it in at start-up (fastsystem); without it no callout runs
// and the open fails as if it could not be run.
extern int (*port_run_callout)(char *cmd);

// The device open_term opened (or tries to): the port parameter with every
// link resolved. The lock file is named after it.
extern char port_path[];

// Removes this program's lock file, if any, and forgets it. Needs the
// program's own ids in force.
void lockfile_remove();

// Gives the device back the owner and group it had when it was opened,
// through the open descriptor; nothing when open_term did not change them.
// Needs the program's own ids in force.
void port_giveback();

// port_giveback, then closes the port; portfd becomes -1.
void port_close();

// The line went away for good (device unplugged, far end closed): gives the
// device back and closes the descriptor, keeping the lock file. A USB adapter
// plugged in again gets its old name only once nobody holds the old one.
void port_release();

// Tries to open the same port again after port_release, exactly as open_term
// did (same checks, flock, line settings, device handed over; no callout, no
// flush). The port's path is followed again: when it leads to another device
// now, the lock moves to that device's name first (a busy one waits). 0 when
// portfd is open again, -1 when the device cannot be had yet (nothing
// reported). Returns with the user's ids.
int port_reopen();
