// The dialing directory screen: browsing, tagging, finding, adding, editing
// and removing entries, typing a number by hand, and dialling an entry with
// its own line settings, emulation and login script.
#pragma once

struct dialent;

// Runs the screen until the user leaves it (Escape) or dials.
void dialdir();

// The -d entry: a number n (not 0) is the n-th entry, anything else the first
// entry whose name contains the text. Dials it, or offers the screen when
// nothing matches.
void dialone(const char *name);

// Applies the entry's line settings, emulation, local echo and Backspace
// code, dials it, applies the reported speed (auto-baud) and runs its script.
// Returns the result of dial: negative when there was no connection.
int dial_entry(dialent *d);

// The entry editor window; changes d in place.
void edit_entry(dialent *d);
