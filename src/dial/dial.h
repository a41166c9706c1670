// The dial engine: dials one directory entry (or a rotation of tagged ones)
// through a Hayes-style modem, in its own small window, with retries,
// countdowns and cancelling from the keyboard.
#pragma once

struct dialent;

// Dials d. Returns -1 when no connection was made (given up, cancelled, or a
// key other than Space pressed while waiting), else the speed the modem's
// connect line reports, or 0 when it reports none. On success the connected
// entry's tag mark is cleared, bogus_dcd is set and the modem's connect line
// is written into the terminal window. Parameters are read afresh each call.
// When several entries are tagged and d is one of them, later attempts go
// through the other tagged entries in list order.
int dial(dialent *d);

// Shows in the dial window why an attempt failed and counts secs seconds down
// to the next one. Returns 0 to go on, -1 when a key other than Space was
// pressed. With secs negative it shows the final failure and waits (up to ten
// seconds) for a key instead; the result is then 0.
int retry_wait(const char *reason, int secs);

// Sounds the connect alert on the console and waits for a key, which it
// reads. Where the console tone cannot be made the alert is silent.
void connect_alert();

// Makes one console tone (divisor 0 stops it) on descriptor fd. Tests
// replace it to hear the alert without a console.
extern void (*dial_tone)(int fd, int divisor);
