// The dialing directory file: fixtures are built byte by byte (little-endian,
// exact offsets) and what is written is compared byte for byte.
#include "dial/dialdir.h"
#include "base/privs.h"
#include "support/run.h"
#include "support/users.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <new>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Allocation failure on demand: the allocation after fail_nothrow_after
// more successful ones returns null, once.
static int fail_nothrow_after = -1;

// Replaces the nothrow form of new for the whole test program; plain new is not counted. With the
// counter at 2, two calls succeed and take it to 0, the third returns null and sets it to -1, and
// from then on allocations go through again.
void *operator new(std::size_t n, const std::nothrow_t &) noexcept
{
    if (fail_nothrow_after == 0) {
        fail_nothrow_after = -1;
        return nullptr;
    }
    if (fail_nothrow_after > 0)
        fail_nothrow_after--;
    // The plain form reports failure by throwing, and an exception leaving this noexcept function
    // would end the program.
    try {
        return ::operator new(n);
    } catch (...) {
        return nullptr;
    }
}

namespace {

using Bytes = std::string;

// One entry as a test describes it, used both to build file bytes and to check what was read. The
// defaults are those of a new entry except for flags, which fresh sets to DE_DEL.
struct Fields {
    std::string name, number, script, user, pass;
    int term = 1;
    std::string speed = "Curr", parity = "N";
    int dial = 0, flags = 0;
    std::string bits = "8";
};

// Overwrites as many bytes as s has, so the record keeps its length and no terminator is added. A
// string as long as its field therefore fills it without a zero byte, which the tests use on
// purpose.
void put(Bytes &b, size_t off, const std::string &s) { b.replace(off, s.size(), s); }

// Two marker bytes, then version and record size as 16-bit numbers with the low byte first, then
// eight reserved bytes. header(2, 180) begins AA 55 02 00 B4 00; a version of -2 is stored as FE
// FF.
Bytes header(int version, int recsize, char reserved = '\0')
{
    Bytes h(14, reserved);
    h[0] = '\xAA';
    h[1] = '\x55';
    h[2] = (char)(version & 0xFF);
    h[3] = (char)((version >> 8) & 0xFF);
    h[4] = (char)(recsize & 0xFF);
    h[5] = (char)((recsize >> 8) & 0xFF);
    return h;
}

// The fields from user_name on, laid out alike in both record versions from
// offset `at` (96 in version 2, 64 in version 1). pad: what fills the padding
// and reserved bytes (readers ignore them).
void put_tail(Bytes &r, size_t at, const Fields &f, char pad)
{
    put(r, at, f.user);
    put(r, at + 32, f.pass);
    r[at + 64] = (char)f.term;
    put(r, at + 65, f.speed);
    put(r, at + 73, f.parity);
    r[at + 75] = (char)f.dial;
    r[at + 76] = (char)f.flags;
    put(r, at + 77, f.bits);
    // The last five of the 84 bytes laid out here, which bring a record to 96 + 84 = 180 bytes in
    // version 2 and 64 + 84 = 148 in version 1.
    r.replace(at + 79, 5, 5, pad);
}

// Name, number and script take 32 bytes each, so the common tail starts at 96. The record starts
// out zeroed, which ends each text that is shorter than its field.
Bytes rec_v2(const Fields &f, char pad = '\0')
{
    Bytes r(180, '\0');
    put(r, 0, f.name);
    put(r, 32, f.number);
    put(r, 64, f.script);
    put_tail(r, 96, f, pad);
    return r;
}

// Differs from version 2 in the number and script fields, which have 16 bytes each instead of 32;
// this moves the tail to 64.
Bytes rec_v1(const Fields &f, char pad = '\0')
{
    Bytes r(148, '\0');
    put(r, 0, f.name);
    put(r, 32, f.number);
    put(r, 48, f.script);
    put_tail(r, 64, f, pad);
    return r;
}

std::vector<std::string> messages;
// Installed as dialdir_notify by the fixture, so that messages meant for the user are collected in
// order and can be compared.
void record(const char *m) { messages.emplace_back(m); }

void expect_entry(const dialent *d, const Fields &f)
{
    // A fatal check returns from this helper alone: the calling test goes on, but the null pointer
    // is not followed here.
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->name, f.name.c_str());
    EXPECT_STREQ(d->number, f.number.c_str());
    EXPECT_STREQ(d->script, f.script.c_str());
    EXPECT_STREQ(d->user_name, f.user.c_str());
    EXPECT_STREQ(d->password, f.pass.c_str());
    EXPECT_EQ(d->term, f.term);
    EXPECT_STREQ(d->speed, f.speed.c_str());
    EXPECT_STREQ(d->parity_letter, f.parity.c_str());
    EXPECT_EQ(d->dial_string, f.dial);
    EXPECT_EQ(d->flags, f.flags);
    EXPECT_STREQ(d->data_bits, f.bits.c_str());
}

// What a new entry holds.
const Fields fresh = [] {
    Fields f;
    f.flags = DE_DEL;
    return f;
}();

// Names come in whatever order readdir gives, which does not matter while the tests expect one
// name or none. A directory that cannot be opened gives an empty list.
std::vector<std::string> dir_names(const std::string &dir)
{
    std::vector<std::string> v;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                v.push_back(e->d_name);
        closedir(d);
    }
    return v;
}

// Each message ends in a semicolon, so one string shows their number and order; no messages give
// an empty string.
std::string join(const std::vector<std::string> &v)
{
    std::string s;
    for (auto &m : v)
        s += m + ";";
    return s;
}

// Gives each test its own home directory and an empty dialing directory in memory. The code under
// test finds its file through home_dir, so that must point into the temporary directory before the
// first read or write.
class DialDir : public ::testing::Test {
protected:
    tst::TempDir home{"velotra-dialdir"};
    std::string path = home.file(".dialdir");

    void SetUp() override
    {
        // The list, its count and the write lock are globals that outlive a test, and a directory
        // already loaded would not be read again.
        dial_reset();
        messages.clear();
        dialdir_notify = record;
        std::snprintf(home_dir, sizeof home_dir, "%s", home.path.c_str());
    }
    void TearDown() override { dial_reset(); }
};

TEST_F(DialDir, ReadsVersion2RecordsAtTheirOffsets)
{
    Fields a;
    a.name = std::string(32, 'N');  // fills the field: cut at its last byte
    a.number = "555-0100";
    a.script = "login.scr";
    a.user = "joe";
    a.pass = std::string(32, 'p');
    a.term = 3;
    a.speed = "38400";
    a.parity = "E";
    a.dial = 2;
    a.flags = DE_ECHO | DE_TAG | 0x10;  // high bits never come from the file
    a.bits = "7";
    Fields b;
    b.name = "Old MINIX box";
    b.number = "12";
    b.term = 2;  // MINIX is read back as VT102
    b.speed = "2400";
    b.parity = "O";
    b.dial = 1;
    b.flags = DE_DEL;
    // The reserved and padding bytes are filled with values other than zero, so a reader that let
    // them into a neighbouring field would fail the comparison.
    tst::write_file(path, header(2, 180, '\x77') + rec_v2(a, '\x5A') + rec_v2(b, '\x5A'), 0600);

    EXPECT_EQ(readdialdir(), 0);
    EXPECT_EQ(dial_count, 2);
    Fields ea = a;
    // A full 32-byte field has no room for a terminator in memory, so 31 characters remain. Of the
    // flags stored for this entry, just DE_ECHO survives.
    ea.name = std::string(31, 'N');
    ea.pass = std::string(31, 'p');
    ea.flags = DE_ECHO;
    expect_entry(dial_get(0), ea);
    Fields eb = b;
    eb.term = 1;
    expect_entry(dial_get(1), eb);
    EXPECT_EQ(dial_get(0)->next, dial_get(1));
    EXPECT_EQ(dial_get(1)->next, nullptr);
    EXPECT_EQ(dial_get(2), nullptr);
    EXPECT_EQ(dial_get(-1), nullptr);
    // The entry for manual dialing exists beside the list: it is neither counted in dial_count nor
    // reached through dial_get().
    ASSERT_NE(dial_manual, nullptr);
    EXPECT_STREQ(dial_manual->name, "Manually entered number");
    EXPECT_NE(dial_manual, dial_get(0));
    EXPECT_NE(dial_manual, dial_get(1));
    EXPECT_TRUE(messages.empty()) << join(messages);
    EXPECT_EQ(dial_nowrite, 0);
}

TEST_F(DialDir, ReadsVersion1AndHeaderlessVersion0)
{
    Fields f;
    f.name = "Library";
    f.number = std::string(16, '9');  // 16-byte fields: at most 15 characters
    f.script = std::string(16, 's');
    f.user = "guest";
    f.pass = "pw";
    f.term = 3;
    f.speed = "9600";
    f.parity = "E";
    f.dial = 2;
    f.flags = DE_ECHO | DE_DEL;
    f.bits = "7";
    Fields want = f;
    want.number = std::string(15, '9');
    want.script = std::string(15, 's');

    tst::write_file(path, header(1, 148) + rec_v1(f, '\x33'), 0600);
    EXPECT_EQ(readdialdir(), 0);
    EXPECT_EQ(dial_count, 1);
    expect_entry(dial_get(0), want);

    // Version 0: the same records without a header; the dial string and the
    // flags did not exist yet (no echo, Backspace sends BS).
    dial_reset();
    Fields g = f;
    g.name = "Second";
    tst::write_file(path, rec_v1(f) + rec_v1(g), 0600);
    // Two records of 148 bytes and nothing else. The file begins with the letters of a name
    // instead of the marker bytes, which is how it differs from one with a header.
    ASSERT_EQ(tst::read_file(path).size(), 296u);
    EXPECT_EQ(readdialdir(), 0);
    EXPECT_EQ(dial_count, 2);
    // The bytes in the file still hold dial 2 and both flags, since rec_v1 writes them; a version
    // 0 reader must ignore them and give zeros.
    want.dial = 0;
    want.flags = 0;
    expect_entry(dial_get(0), want);
    want.name = "Second";
    expect_entry(dial_get(1), want);

    // The same version-0 records behind a header that says version 0.
    dial_reset();
    tst::write_file(path, header(0, 148) + rec_v1(f) + rec_v1(g), 0600);
    EXPECT_EQ(readdialdir(), 0);
    EXPECT_EQ(dial_count, 2);
    expect_entry(dial_get(1), want);
    // Reading an older layout does not block saving, unlike a file that could not be understood.
    EXPECT_EQ(dial_nowrite, 0);
    EXPECT_TRUE(messages.empty()) << join(messages);
}

TEST_F(DialDir, ReadsTheFileOncePerRun)
{
    Fields a;
    a.name = "first";
    tst::write_file(path, header(2, 180) + rec_v2(a), 0600);
    ASSERT_EQ(readdialdir(), 0);
    Fields b;
    b.name = "later";
    tst::write_file(path, header(2, 180) + rec_v2(b) + rec_v2(b), 0600);
    // Succeeds without opening the new file: that one has two records, yet the count stays 1 and
    // the first name is kept.
    EXPECT_EQ(readdialdir(), 0);
    EXPECT_EQ(dial_count, 1);
    EXPECT_STREQ(dial_get(0)->name, "first");
}

// Files that give one new entry. Those that could not be read safely are
// reported and never written back; the others may be written later.
TEST_F(DialDir, OddFilesGiveOneNewEntryAndUnsafeOnesAreNeverOverwritten)
{
    const std::string garbled = "Phonelist garbled (?)";
    struct Case {
        const char *what;
        std::function<void(const std::string &)> make;  // empty: no file
        int result;
        std::string message;
        bool keep;  // never written back
    };
    // Makes a case's file writer from fixed contents. The bytes are captured by value because the
    // returned function runs long after the argument is gone.
    auto bytes = [](Bytes b) { return [b](const std::string &p) { tst::write_file(p, b, 0600); }; };
    Fields one;
    one.name = "x";
    const Case cases[] = {
        {"no file", nullptr, 0, "", false},
        {"empty file", bytes(""), 0, "", false},
        {"header alone", bytes(header(2, 180)), 0, "", false},
        {"version 1 header alone", bytes(header(1, 148)), 0, "", false},
        {"version 2 record cut short", bytes(header(2, 180) + rec_v2(one).substr(0, 179)), -1, garbled, true},
        {"version 1 record in a version 2 file", bytes(header(2, 180) + rec_v1(one)), -1, garbled, true},
        {"headerless file cut short", bytes(rec_v1(one) + "abc"), -1, garbled, true},
        {"header cut short", bytes(header(2, 180).substr(0, 6)), -1, garbled, true},
        {"foreign version 3", bytes(header(3, 180) + rec_v2(one)), -1, garbled, true},
        {"negative version", bytes(header(-2, 180) + rec_v2(one)), -1, garbled, true},
        {"huge file", [](const std::string &p) {
             // 17 MiB of version-0 records (sparse): too large to be a directory.
             int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
             ASSERT_GE(fd, 0);
             // 148 * 120000 = 17760000 bytes, a whole number of version 0 records, so the file is
             // refused for its size and not for a record cut short.
             ASSERT_EQ(ftruncate(fd, 148LL * 120000), 0);
             close(fd);
         }, -1, garbled, true},
        {"directory", [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }, -1, garbled, true},
        {"fifo", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, -1, garbled, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dial_reset();
        messages.clear();
        // The case before may have left a directory or a fifo at this path, not just a plain file.
        tst::remove_tree(path);
        if (c.make)
            c.make(path);
        // Zeroed so that st_mode is 0 and not garbage if the stat fails. The contents are read for
        // regular files alone, since reading the fifo here would block the test itself.
        struct stat before {};
        stat(path.c_str(), &before);
        std::string old = c.make && S_ISREG(before.st_mode) ? tst::read_file(path) : "";

        // Nobody writes to the fifo, so a blocking open would wait forever; the default action of
        // SIGALRM then ends the test program instead of letting it hang.
        alarm(10);  // a fifo must not block the read
        EXPECT_EQ(readdialdir(), c.result);
        alarm(0);
        EXPECT_EQ(dial_count, 1);
        expect_entry(dial_get(0), fresh);
        EXPECT_EQ(dial_get(0)->next, nullptr);
        EXPECT_EQ(join(messages), c.message.empty() ? "" : c.message + ";");
        EXPECT_EQ(dial_nowrite, c.keep ? 1 : 0);

        // Leaving the directory screen with changes writes the directory back.
        messages.clear();
        // Returns 0 both when the file was written and when dial_nowrite made it do nothing, so
        // the checks below have to look at the file itself.
        EXPECT_EQ(writedialdir(), 0);
        EXPECT_TRUE(messages.empty()) << join(messages);
        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        if (c.keep) {
            EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
            // Equal contents would not be enough: a new file moved over the old one could look the
            // same but would have another inode.
            EXPECT_EQ(after.st_ino, before.st_ino);
            if (S_ISREG(after.st_mode)) {
                EXPECT_EQ(tst::read_file(path), old);
            }
        } else {
            // The single new entry is written in version 2 whatever the case began with, also over
            // a bare version 1 header: 14 + 180 = 194 bytes.
            EXPECT_EQ(tst::read_file(path), header(2, 180) + rec_v2(fresh));
        }
    }
    tst::remove_tree(path);
}

TEST_F(DialDir, WritesVersion2ByteForByteAndReadsItBack)
{
    // An older file keeps the permissions its owner gave it.
    tst::write_file(path, header(2, 180) + rec_v2(fresh), 0644);
    ASSERT_EQ(readdialdir(), 0);
    // Points at the entry in the list itself, so the edits below are what writedialdir() stores.
    dialent *a = dial_get(0);
    std::snprintf(a->name, sizeof a->name, "BBS");
    std::snprintf(a->number, sizeof a->number, "555-0100");
    std::snprintf(a->script, sizeof a->script, "bbs.scr");
    std::snprintf(a->user_name, sizeof a->user_name, "me");
    // A shorter password over a longer one: the old tail must not be stored.
    std::snprintf(a->password, sizeof a->password, "an-old-long-password");
    // Leaves "pw", a zero byte and then "old-long-password" in the array. The file must have zeros
    // from the third byte on, as rec_v2(fa) has.
    std::snprintf(a->password, sizeof a->password, "pw");
    a->term = 3;
    std::snprintf(a->speed, sizeof a->speed, "2400");
    std::snprintf(a->parity_letter, sizeof a->parity_letter, "E");
    a->dial_string = 2;
    a->flags = DE_ECHO | DE_TAG;  // tagged in memory only
    std::snprintf(a->data_bits, sizeof a->data_bits, "7");
    dialent *b = dial_new();
    ASSERT_NE(b, nullptr);
    // Whoever adds an entry links it in and adjusts dial_count by hand; dial_new() leaves both to
    // the caller.
    a->next = b;
    dial_count = 2;

    // With no mask in force, the mode 0644 checked below cannot be a wider mode trimmed by the
    // umask; it has to come from the old file.
    mode_t old_mask = umask(0);
    int rc = writedialdir();
    umask(old_mask);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(messages.empty()) << join(messages);

    Fields fa;
    fa.name = "BBS";
    fa.number = "555-0100";
    fa.script = "bbs.scr";
    fa.user = "me";
    fa.pass = "pw";
    fa.term = 3;
    fa.speed = "2400";
    fa.parity = "E";
    fa.dial = 2;
    fa.flags = DE_ECHO;
    fa.bits = "7";
    EXPECT_EQ(tst::read_file(path), header(2, 180) + rec_v2(fa) + rec_v2(fresh));
    struct stat sb {};
    ASSERT_EQ(stat(path.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0644u);
    // Also shows that no temporary file stays behind in the home directory after a save.
    EXPECT_EQ(dir_names(home.path), std::vector<std::string>{".dialdir"});

    // Without the reset the next read would return at once with the list still in memory, and
    // nothing would be learned about the file.
    dial_reset();
    ASSERT_EQ(readdialdir(), 0);
    EXPECT_EQ(dial_count, 2);
    expect_entry(dial_get(0), fa);
    expect_entry(dial_get(1), fresh);
}

TEST_F(DialDir, FailedWriteKeepsThePreviousFileAndIsReported)
{
    Fields a;
    a.name = "keep me";
    const Bytes old = header(2, 180) + rec_v2(a);
    tst::write_file(path, old, 0600);

    // The size limit and the ignored signal belong to a whole process, so they are set in a child.
    // What is to be checked comes back as one string.
    std::string r = tst::in_child([&] {
        std::string s;
        readdialdir();
        for (int i = 0; i < 3; i++) {
            dialent *d = dial_new();
            std::snprintf(d->name, sizeof d->name, "new %d", i);
            // Puts the new entry at the head, so the list runs new 2, new 1, new 0, keep me.
            // Saved, these need 14 + 4 * 180 = 734 bytes, well over the limit of 300.
            d->next = dial_list;
            dial_list = d;
            dial_count++;
        }
        // The file system refuses more than 300 bytes (a full disk).
        std::signal(SIGXFSZ, SIG_IGN);
        // Just the soft limit is lowered; the hard one stays unlimited so that the child can raise
        // it again. With SIGXFSZ ignored, a write past the limit returns an error instead of
        // killing the process.
        rlimit lim{300, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &lim);
        s += "first=" + std::to_string(writedialdir()) + " nowrite=" + std::to_string(dial_nowrite);
        s += " size=" + std::to_string(tst::read_file(path).size());
        lim.rlim_cur = RLIM_INFINITY;
        setrlimit(RLIMIT_FSIZE, &lim);
        // Once there is room again a save goes through.
        s += " second=" + std::to_string(writedialdir());
        return s + " msgs=" + join(messages);
    });
    // The size 194 is the old file with its one record, untouched. nowrite stays 0 after this kind
    // of failure, which is why the second save is tried at all, and it adds no message.
    EXPECT_EQ(r, "first=-1 nowrite=0 size=194 second=0 msgs=Error writing ~/.dialdir!;");
    EXPECT_EQ(tst::read_file(path).size(), 14u + 4 * 180);
    EXPECT_EQ(dir_names(home.path), std::vector<std::string>{".dialdir"});
}

// Running out of memory part way keeps the entries read so far (or one new
// entry when none was), and the file is never written back with fewer.
TEST_F(DialDir, OutOfMemoryWhileReadingNeverShrinksTheFile)
{
    Bytes file = header(2, 180);
    for (int i = 0; i < 5; i++) {
        Fields f;
        f.name = "entry " + std::to_string(i);
        file += rec_v2(f);
    }
    // The two outcomes differ: after three entries those three are kept, while after none a single
    // new entry stands in for the list.
    for (int read_before : {3, 0}) {
        SCOPED_TRACE(read_before);
        dial_reset();
        messages.clear();
        tst::write_file(path, file, 0600);
        // For 3 the counter is 4: the manual entry and three records succeed and the fourth record
        // fails. For 0 the first record fails, and as the failure happens once, the allocation of
        // the replacement entry succeeds.
        fail_nothrow_after = 1 + read_before;  // the manual entry comes first
        EXPECT_EQ(readdialdir(), -1);
        // Disarms the counter in case the read made fewer allocations than expected; otherwise a
        // later one would fail in unrelated code.
        fail_nothrow_after = -1;
        EXPECT_EQ(join(messages), "Out of memory while reading dialing directory;");
        EXPECT_EQ(dial_count, read_before ? read_before : 1);
        ASSERT_NE(dial_get(0), nullptr);
        EXPECT_STREQ(dial_get(0)->name, read_before ? "entry 0" : "");
        EXPECT_EQ(dial_nowrite, 1);
        // The return value is 0 because nothing is attempted. Writing the shorter list would have
        // cut the five records down to three or one.
        EXPECT_EQ(writedialdir(), 0);
        EXPECT_EQ(tst::read_file(path), file);
    }
}

TEST_F(DialDir, UnwritableHomeIsReportedOnceAndNotRetried)
{
    std::snprintf(home_dir, sizeof home_dir, "%s/missing", home.path.c_str());
    // A missing home looks the same as a missing file, so reading succeeds with a new entry and
    // the trouble first shows when saving.
    ASSERT_EQ(readdialdir(), 0);
    EXPECT_EQ(writedialdir(), -1);
    EXPECT_EQ(dial_nowrite, 1);
    // The first failure set dial_nowrite, so this call does nothing and reports success; hence one
    // message, not two.
    EXPECT_EQ(writedialdir(), 0);
    EXPECT_EQ(join(messages), "Can't write to ~/.dialdir;");
    EXPECT_TRUE(dir_names(home.path).empty());
}

// A directory the user may not read is reported and never replaced: EPERM
// (here from a system-call filter) and the ordinary permission error alike.
TEST_F(DialDir, UnreadableFileIsReportedAndNeverReplaced)
{
    Fields a;
    a.name = "secret list";
    const Bytes old = header(2, 180) + rec_v2(a);
    tst::write_file(path, old, 0600);

    // Runs inside a child and returns all it saw as one string. The separate statements fix the
    // order: the count, name and write lock are taken after the read and before the write.
    auto check = [&] {
        std::string s = "read=" + std::to_string(readdialdir());
        s += " count=" + std::to_string(dial_count) + " name=" + dial_get(0)->name;
        s += " nowrite=" + std::to_string(dial_nowrite);
        s += " write=" + std::to_string(writedialdir());
        return s + " msgs=" + join(messages);
    };
    // The read returns 0 although the file could not be opened; the refusal shows in the message
    // and in nowrite=1, and the one entry has an empty name.
    const std::string want =
        "read=0 count=1 name= nowrite=1 write=0 msgs=Cannot open ~/.dialdir: permission denied;";

    EXPECT_EQ(tst::in_child([&] {
                  // Loads the system call number and compares it with openat: a match falls
                  // through to the EPERM return, anything else skips that one instruction and is
                  // allowed. A filter cannot be taken off again, so it must be installed in a
                  // child.
                  sock_filter f[] = {
                      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 1),
                      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
                      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                  };
                  sock_fprog prog{(unsigned short)(sizeof f / sizeof f[0]), f};
                  // The kernel wants no_new_privs set before a process without privileges may
                  // install a filter. If either call fails, the returned text differs from want
                  // and the test fails.
                  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) < 0 ||
                      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) < 0)
                      return std::string("no seccomp");
                  return check();
              }),
              want);
    EXPECT_EQ(tst::read_file(path), old);

    if (!tst::is_root())
        GTEST_SKIP() << "the permission case needs root to switch users";
    tst::User u = tst::test_user();
    EXPECT_EQ(tst::in_child([&] {
                  // Groups and gid go first, because after setuid() the process no longer has the
                  // right to change them. Root itself would not do for this case, as file modes do
                  // not stop it.
                  if (setgroups(0, nullptr) < 0 || setgid(u.gid) < 0 || setuid(u.uid) < 0)
                      return std::string("cannot switch user");
                  return check();
              }),
              want);
    EXPECT_EQ(tst::read_file(path), old);
}

// Installed with other ids, the program reads and writes the directory with
// the user's: the file belongs to the user, and the program's ids are back
// afterwards.
TEST_F(DialDir, PrivilegedProgramUsesTheUsersIds)
{
    if (!tst::is_root())
        GTEST_SKIP() << "needs root to act as an installed program";
    tst::User u = tst::test_user();
    tst::TempDir uhome{"velotra-dialdir-user", 0700};
    // The home has mode 0700, so once it belongs to the user, a process running with the user's
    // ids can create the file there.
    ASSERT_EQ(chown(uhome.path.c_str(), u.uid, u.gid), 0);
    const std::string upath = uhome.file(".dialdir");

    std::string r = tst::in_child([&] {
        // Sets the real ids to the user's and leaves the effective and saved ids at 0, as in a
        // program installed set-user-ID root. The saved 0 allows the effective ids to be changed
        // and then brought back.
        if (setgroups(0, nullptr) < 0 || setresgid(u.gid, 0, 0) < 0 || setresuid(u.uid, 0, 0) < 0)
            return std::string("cannot switch ids");
        // The program's own record of its ids has to agree with what the kernel was just told.
        real_uid = u.uid;
        real_gid = u.gid;
        eff_uid = 0;
        eff_gid = 0;
        privs_dropped = -1;
        std::snprintf(home_dir, sizeof home_dir, "%s", uhome.path.c_str());
        std::string s = "read=" + std::to_string(readdialdir());
        s += " write=" + std::to_string(writedialdir());
        s += " euid=" + std::to_string(geteuid()) + " egid=" + std::to_string(getegid());
        return s + " msgs=" + join(messages);
    });
    EXPECT_EQ(r, "read=0 write=0 euid=0 egid=0 msgs=");
    struct stat sb {};
    ASSERT_EQ(stat(upath.c_str(), &sb), 0);
    // A file created under the effective ids of 0 would belong to root, so the owner shows whose
    // ids were in use at that moment.
    EXPECT_EQ(sb.st_uid, u.uid);
    EXPECT_EQ(sb.st_gid, u.gid);
    // A file that did not exist before is made private to its owner, while an existing one keeps
    // its mode, as the 0644 file above does.
    EXPECT_EQ(sb.st_mode & 07777, 0600u);
    EXPECT_EQ(tst::read_file(upath), header(2, 180) + rec_v2(fresh));
}

} // namespace
