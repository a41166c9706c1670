#include "support/pty.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

// The pty pair carries bytes both ways and the master sees the slave's modes,
// which is what the serial-line tests rely on.
TEST(Pty, CarriesBytesAndShowsSlaveModes)
{
    auto p = tst::open_pty(24, 80, true);
    p.send("hello");
    std::string got;
    ASSERT_TRUE(tst::read_until(p.slave, got, std::chrono::milliseconds(1000),
                                [](const std::string &s) { return s.size() >= 5; }));
    EXPECT_EQ(got, "hello");

    struct termios t;
    ASSERT_EQ(tcgetattr(p.slave, &t), 0);
    cfsetospeed(&t, B2400);
    cfsetispeed(&t, B2400);
    ASSERT_EQ(tcsetattr(p.slave, TCSANOW, &t), 0);
    struct termios m;
    ASSERT_EQ(tcgetattr(p.master, &m), 0);
    EXPECT_EQ(cfgetospeed(&m), static_cast<speed_t>(B2400));
}
