// A serial port on another machine: rfc2217://HOST:PORT (telnet with com-port
// control), telnet://HOST:PORT and tcp://HOST:PORT. Once open, the line is
// behind the same line operations (line_ctl) as a local port, so the rest of
// the program does not know which kind it has.
#pragma once

#include <cstddef>

#include "serial/netcodec.h"

struct NetAddr {
    NetKind kind = NetKind::tcp;
    char host[256] = "";    // name or address, without IPv6 brackets
    char port[8] = "";      // decimal 1..65535
};

// Whether text names a network line: 0 when it is not a URL of ours (a device
// path), 1 when it is one and out is filled, -1 when it starts like one but
// is malformed (*why says what is wrong).
int net_parse(const char *text, NetAddr &out, const char **why);

// Seconds a first connection may take before it is given up (5), and
// milliseconds the server has to answer a com-port setting (2000) before the
// user is told, once, that it did not take it.
extern int net_connect_timeout_s;
extern int net_answer_ms;

// Connects to the line named by url (with the ids in force: the caller's are
// the user's) and puts the network line operations into line_ctl. Returns
// the connected descriptor, or -1 with *why set to the reason for "cannot
// connect to HOST:PORT: reason" (static text, or text in a static buffer).
int net_open(const char *url, const char **why);
// Connects again to the address the first connection found (no name look-up,
// a short time-out): the descriptor, or -1.
int net_reopen();
// Closes the connection; the network operations stay for the next one
// (net_reopen).
void net_close();
// Closes it for good: the line is no network line any more and line_ctl is
// local_line_ctl again.
void net_end();
// HOST:PORT as the user wrote it, for messages.
const char *net_where();
// True while the line in use is a network line.
bool net_line_open();

// The line as a descriptor for a program that reads and writes it (a script,
// a file transfer) while it runs: for a network line, one end of a socket pair
// whose other end velotra's telnet layer feeds (payload only, both ways);
// for a local port, the port itself. Call line_lend before fork,
// line_lend_run in the parent after it, and line_lend_end once the program is
// over (it stops the feeding and closes velotra's copies).
int line_lend(int portfd);
void line_lend_run();
void line_lend_end();
