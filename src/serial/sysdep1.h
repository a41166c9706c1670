// Serial line control: the one place that touches the port's terminal
// attributes and modem-control lines. None of these report failure: a call
// that fails leaves the line as it was.
#pragma once

#include <sys/types.h>
#include <termios.h>

// Stop bits m_setparms sets: 1 or 2 when this run asked for them (--mode,
// --device); 0 leaves the line's own.
extern int line_stopbits;

// Speeds outside the table of old speeds (300 to 115200) are set as they
// are (termios2) only when this is set: --speed and direct sessions. A
// modem session's speeds (the configuration, the dialing directory, the
// speed a modem reports) keep to the table, others leave the speed alone.
extern bool line_any_speed;
// Whether bps is one of the table's speeds (found by the hundreds).
bool table_speed(long bps);

// Raises RTS.
void m_setrts(int fd);

// The modem-control lines a session controls by hand, and a BREAK. They go
// through line_ctl, which a line that is not a local port (or a test's
// stand-in) replaces; the default works on the descriptor with ioctl(2).
struct LineControl {
    int (*get_modem)(int fd);                // TIOCM_* bits, -1 when unreadable
    void (*set_modem)(int fd, int bits, bool on);   // raise or drop TIOCM_DTR/RTS
    void (*send_break)(int fd);
};
extern LineControl line_ctl;
// Raise (on) or drop DTR / RTS.
void m_setdtr(int fd, bool on);
void m_setrtsline(int fd, bool on);
// Sends a BREAK (about a quarter of a second of space).
void m_sendbreak(int fd);
// The modem-control lines (TIOCM_DTR, TIOCM_RTS, TIOCM_CTS, TIOCM_CAR, ...);
// -1 when the line has none to read (a pseudo-terminal).
int m_modemlines(int fd);
// Drops DTR for one second (speed 0), then puts the previous settings back.
void m_dtrtoggle(int fd);
// 1 when carrier detect is up, else 0. A line without modem-control lines
// (the modem-control query fails, as on a pseudo-terminal) reports 0.
int m_getdcd(int fd);
// Saves the line's attributes and modem-control word; m_restorestate puts
// both back exactly.
void m_savestate(int fd);
void m_restorestate(int fd);
// Ignore the modem status lines (CLOCAL).
void m_nohang(int fd);
// Hang up on last close when on is non-zero.
void m_hupcl(int fd, int on);
// Discards everything queued in both directions.
void m_flush(int fd);
// The line's output speed in force, in bits per second; -1 when unknown.
long m_getspeed(int fd);
// Highest speed offered, in units of 100 bits per second.
int m_getmaxspd();
// Speed (decimal text in bits per second, any speed the driver can make;
// "Curr" keeps the current one), parity ("N", "E", "O", "M", "S"), data bits
// ("5".."8"), hardware and software flow control. The speed is read back
// for m_speedreport.
void m_setparms(int fd, const char *baudr, const char *par, const char *bits,
                int hwf, int swf);
// Tells the user once when the last m_setparms did not get the speed it
// asked for: on standard error before the screen is up, in a message window
// after. 0 when there was nothing to tell, -1 after the message.
int m_speedreport();
// The attributes m_setparms applies, worked out on a copy of the line's
// current ones (which it changes in place).
void m_makeparms(struct termios &tty, const char *baudr, const char *par, const char *bits,
                 int hwf, int swf);
// Waits for any child. *stt gets the exit code in the low byte and the
// signal that ended it in the next one. Returns the child's pid, -1 when
// there is none.
pid_t m_wait(int *stt);
// Applies the configured baudrate, parity, bits, rtscts and xonxoff to portfd;
// reports a speed not taken unless report is false (the caller does, later).
void port_init(bool report = true);
