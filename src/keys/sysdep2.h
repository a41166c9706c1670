// The user's terminal: line-discipline modes, keyboard signals, screen size.
#pragma once

// Descriptor of the user's terminal these operations work on (default 0).
// Tests point it at a pty slave; tty_set_fd also forgets the saved modes so
// that the next setcbreak takes them from the new descriptor.
extern int tty_fd;
void tty_set_fd(int fd);

// Mode 0 restores the modes found at the first call, 1 is window mode, 2 is
// transparent mode, 3 changes nothing. Returns the erase character.
int setcbreak(int mode);
// Keyboard signals on or off; with on and c != 0, c becomes the interrupt
// character and quit and suspend are disabled.
void enab_sig(int on, int c);
// Window size of the terminal, else LINES/COLUMNS from the environment.
// Counts not found are left as the caller set them (0).
void getrowcols(int *rows, int *cols);
