// Serial line control: the one place that touches the port's terminal
// attributes and modem-control lines. None of these report failure: a call
// that fails leaves the line as it was.
#pragma once

#include <cstddef>
#include <sys/types.h>
#include <termios.h>

// Whether bps is one of the table's speeds (found by the hundreds). Speeds
// outside the table of old speeds (300 to 115200) are set as they are
// (termios2) only when the start-up options allow any speed (--speed and
// direct sessions); a modem session's speeds (the configuration, the dialing
// directory, the speed a modem reports) keep to the table, others leave the
// speed alone.
bool table_speed(long bps);

// Raises RTS.
void m_setrts(int fd);

// What a line does, as one table: the modem-control lines a session controls
// by hand, a BREAK, reading and writing, its speed and framing, flushing. A
// line that is not a local port (a network line, or a test's stand-in)
// replaces line_ctl; local_line_ctl works on the descriptor with read(2),
// write(2), termios and ioctl(2). Opening and closing are the port's
// (open_term, port_reopen, port_close), which know both kinds.
struct LineControl {
    int (*get_modem)(int fd);                // TIOCM_* bits, -1 when unreadable
    void (*set_modem)(int fd, int bits, bool on);   // raise or drop TIOCM_DTR/RTS
    void (*send_break)(int fd);
    // Payload from the line, as read(2); -1 with EAGAIN when what came was
    // only the line's own talk.
    ssize_t (*read)(int fd, char *buf, size_t n);
    // Payload to the line without waiting, as write(2) on a non-blocking
    // descriptor (-1 with EAGAIN when it takes nothing now).
    ssize_t (*write)(int fd, const char *buf, size_t n);
    // Speed, parity, data bits and flow control, as m_setparms takes them.
    void (*set_params)(int fd, const char *baudr, const char *par, const char *bits, int hwf,
                       int swf);
    long (*get_speed)(int fd);               // bits per second, -1 when unknown
    void (*flush)(int fd);                   // discard what is queued both ways
    // Called whenever the program has looked at the line: a line with
    // answers to wait for tells the user about overdue ones here.
    void (*idle)(int fd);
};
extern const LineControl local_line_ctl;
extern LineControl line_ctl;
// Raise (on) or drop DTR / RTS.
void m_setdtr(int fd, bool on);
void m_setrtsline(int fd, bool on);
// Sends a BREAK (about a quarter of a second of space).
void m_sendbreak(int fd);
// The modem-control lines (TIOCM_DTR, TIOCM_RTS, TIOCM_CTS, TIOCM_CAR, ...);
// -1 when the line has none to read (a pseudo-terminal). A line that answered
// "not supported" (ENOTTY, EINVAL) is not asked again until m_forget_lines,
// which the port calls whenever it opens or closes a line (it forgets input
// given back with port_unread as well).
int m_modemlines(int fd);
void m_forget_lines();
// Drops DTR for one second (speed 0), then puts the previous settings back.
// Input given back with port_unread is forgotten: the call is over.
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
// Discards everything queued in both directions, and input read from fd
// but given back with port_unread.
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
// The speed in bits per second a speed text asks for ("19250" is 19200 as
// the old speeds go; "Curr" and other words ask for none: found is false).
long m_speedvalue(const char *text, bool &found);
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
