// Hex view: host bytes shown as hex pairs beside their printable characters,
// instead of going through the emulator (whose state stays as it was).
#pragma once

extern int hex_view;   // on: host bytes go to hex_out, not to the emulator

// Switches the view on (starting a fresh row) or off.
void hex_set(int on);
// Shows n bytes in the terminal window: 16 to a row (8 on a narrow one),
// each as two hex digits, and the row's printable characters at its end
// ("." for the others).
void hex_out(const char *buf, int n);
