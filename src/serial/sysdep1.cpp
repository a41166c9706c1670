#include "serial/sysdep1.h"

#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "config/params.h"
#include "core/globals.h"

int line_stopbits = 0;

namespace {

struct termios savetty;  // the port's attributes when it was opened
int m_word;              // the port's modem-control word when it was opened

// The speed for a text in bits per second, or B0 with found=false when the
// text names no speed we know (the line's speed is then left alone).
speed_t speed_code(const char *text, bool &found)
{
    found = true;
    long q = std::strtol(text, nullptr, 10) / 100;
    switch (q) {
    case 0:
        // "0" hangs up; text that is not a number ("Curr") keeps the speed.
        found = text[0] == '0';
        return B0;
    case 3: return B300;
    case 6: return B600;
    case 12: return B1200;
    case 24: return B2400;
    case 48: return B4800;
    case 96: return B9600;
    case 192: return B19200;
    case 384: return B38400;
    case 576: return B57600;
    case 1152: return B115200;
    default:
        found = false;
        return B0;
    }
}

void set_speed(struct termios &t, speed_t code)
{
    t.c_cflag &= ~(CBAUD | CBAUDEX);
    t.c_cflag |= code;
    // Keep the separate speed fields in step with c_cflag.
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
}

} // namespace

void m_setrts(int fd)
{
    int mcs;
    if (ioctl(fd, TIOCMGET, &mcs) < 0)
        return;
    mcs |= TIOCM_RTS;
    ioctl(fd, TIOCMSET, &mcs);
}

void m_dtrtoggle(int fd)
{
    struct termios tty, old;
    if (tcgetattr(fd, &tty) < 0 || tcgetattr(fd, &old) < 0)
        return;
    set_speed(tty, B0);
    tcsetattr(fd, TCSANOW, &tty);
    sleep(1);
    tcsetattr(fd, TCSANOW, &old);
}

int m_getdcd(int fd)
{
    int mcs;
    // No modem-control lines to ask (a pseudo-terminal, a broken adapter):
    // no carrier. Callers that want a line without carrier detect to count
    // as connected do that through the hasdcd setting.
    if (ioctl(fd, TIOCMGET, &mcs) < 0)
        return 0;
    return (mcs & TIOCM_CAR) ? 1 : 0;
}

void m_savestate(int fd)
{
    tcgetattr(fd, &savetty);
    ioctl(fd, TIOCMGET, &m_word);
}

void m_restorestate(int fd)
{
    tcsetattr(fd, TCSANOW, &savetty);
    ioctl(fd, TIOCMSET, &m_word);
}

void m_nohang(int fd)
{
    struct termios t;
    if (tcgetattr(fd, &t) < 0)
        return;
    t.c_cflag |= CLOCAL;
    tcsetattr(fd, TCSANOW, &t);
}

void m_hupcl(int fd, int on)
{
    struct termios t;
    if (tcgetattr(fd, &t) < 0)
        return;
    if (on)
        t.c_cflag |= HUPCL;
    else
        t.c_cflag &= ~HUPCL;
    tcsetattr(fd, TCSANOW, &t);
}

void m_flush(int fd)
{
    ioctl(fd, TCFLSH, TCIOFLUSH);
}

int m_getmaxspd()
{
    return 1152;
}

void m_makeparms(struct termios &tty, const char *baudr, const char *par, const char *bits,
                 int hwf, int swf)
{
    char bit = bits[0];
    // Mark and space parity travel as eight data bits; terminal mode and the
    // output hook take care of the eighth bit.
    if (bit == '7' && (par[0] == 'M' || par[0] == 'S'))
        bit = '8';

    bool found;
    speed_t spd = speed_code(baudr, found);
    if (found)
        set_speed(tty, spd);

    tty.c_cflag &= ~CSIZE;
    switch (bit) {
    case '5': tty.c_cflag |= CS5; break;
    case '6': tty.c_cflag |= CS6; break;
    case '7': tty.c_cflag |= CS7; break;
    default: tty.c_cflag |= CS8; break;
    }

    tty.c_iflag &= ~(IGNBRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON | IXANY | IXOFF);
    tty.c_iflag |= BRKINT | IGNPAR;
    tty.c_oflag &= ~OPOST;
    tty.c_lflag &= ~(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL);
    tty.c_cflag |= CREAD | CRTSCTS;
    tty.c_cc[VMIN] = 1;
    tty.c_cc[VTIME] = 5;

    if (!hwf)
        tty.c_cflag &= ~CRTSCTS;
    if (swf)
        tty.c_iflag |= IXON;

    if (line_stopbits)
        tty.c_cflag = (tty.c_cflag & ~CSTOPB) | (line_stopbits == 2 ? CSTOPB : 0);

    tty.c_cflag &= ~(PARENB | PARODD);
    if (par[0] == 'E')
        tty.c_cflag |= PARENB;
    else if (par[0] == 'O')
        tty.c_cflag |= PARENB | PARODD;
}

void m_setparms(int fd, const char *baudr, const char *par, const char *bits,
                int hwf, int swf)
{
    struct termios tty;
    if (tcgetattr(fd, &tty) < 0)
        return;
    m_makeparms(tty, baudr, par, bits, hwf, swf);
    tcsetattr(fd, TCSANOW, &tty);
    m_setrts(fd);
}

pid_t m_wait(int *stt)
{
    int status;
    pid_t pid;
    // A signal (a window-size change) must not leave the child unreaped.
    while ((pid = wait(&status)) < 0 && errno == EINTR) {
    }
    if (pid < 0)
        return -1;
    int code = 0;
    if (WIFEXITED(status))
        code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        code = WTERMSIG(status) << 8;
    if (stt)
        *stt = code;
    return pid;
}

void port_init()
{
    m_setparms(portfd, P_BAUDRATE, P_PARITY, P_BITS, P_RTSCTS[0] == 'Y', P_XONXOFF[0] == 'Y');
}
