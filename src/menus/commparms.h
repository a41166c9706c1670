// The communication parameters dialog: line speed, parity and data bits,
// one key each.
#pragma once

// Lets the user choose a speed, parity and number of data bits. speed has
// room for at least 7 characters; bits and parity hold one character each
// (they are cut to it on entry). With offer_current the speed may also be
// "Curr" (keep the line's speed). Every choice is in the three texts when the
// dialog closes with Enter or Escape.
void commparms(char *speed, char *bits, char *parity, int offer_current);

// Highest speed offered, in units of 100 bit/s; m_getmaxspd unless a test
// replaces it.
extern int (*commparms_maxspd)();
