// modemsim: a Hayes-style modem served on a pseudo-terminal.
int main() { return 0; }
