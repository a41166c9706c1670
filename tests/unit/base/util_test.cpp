/*
 * Checks the small text helpers at their edges: paths with no final name, copies and formats that
 * do not fit their buffer, and the shape of the build date.
 */
#include "core/options.h"
#include "base/util.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>

TEST(Util, Mbasename)
{
    struct { const char *path, *base; } cases[] = {
        {"/dev/cua1", "cua1"}, {"cua1", "cua1"}, {"/dev/", ""}, {"", ""}, {"a/b/c", "c"},
    };
    for (auto &c : cases)
        EXPECT_STREQ(mbasename(c.path), c.base) << c.path;
    const char *p = "/var/lock/LCK..x";
    EXPECT_EQ(mbasename(p), p + 10);   // points into the text
}

TEST(Util, BoundedCopyAndFormat)
{
    char b[5];
    EXPECT_EQ(strlcopy(b, "abc"), 3u);
    EXPECT_STREQ(b, "abc");
    // The return value is the source length, so 7 against a 5-byte buffer reveals the cut to four
    // characters plus terminator.
    EXPECT_EQ(strlcopy(b, "abcdefg"), 7u);
    EXPECT_STREQ(b, "abcd");
    char big[8] = "zzzzzzz";
    EXPECT_EQ(strlcopy(big, "xyz", 1), 3u);
    EXPECT_STREQ(big, "");

    char p[10];
    EXPECT_TRUE(fmt_fits(p, sizeof p, "%s/%s", "ab", "cd"));
    EXPECT_STREQ(p, "ab/cd");
    // "abcde/fghij" needs 12 bytes with its terminator, two more than p holds.
    EXPECT_FALSE(fmt_fits(p, sizeof p, "%s/%s", "abcde", "fghij"));
}

TEST(Util, BuildDateLooksLikeAReleaseDate)
{
    std::string d = build_date();
    EXPECT_TRUE(std::regex_match(d, std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                               "[1-9][0-9]? [0-9]{4}")))
        << d;
}
