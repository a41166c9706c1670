// The dialing directory list and its binary file ~/.dialdir: reading old and
// new layouts, writing it back whole, entries made and freed.
#include "dial/dialdir.h"

#include "config/userfile.h"
#include "base/report.h"
#include "base/util.h"
#include "base/privs.h"

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

dialent *dial_list = nullptr;
int dial_count = 0;
dialent *dial_manual = nullptr;
int dial_loaded = 0;
int dial_nowrite = 0;

static void show_message(const char *msg) { report("%s", msg); }
void (*dialdir_notify)(const char *msg) = show_message;

namespace {

// File layout. All numbers little-endian.
constexpr unsigned char MAGIC0 = 0xAA, MAGIC1 = 0x55;  // 0x55AA
constexpr int HDR_SIZE = 14;
constexpr int REC_V2 = 180;
constexpr int REC_V1 = 148;  // also version 0, which has no header

// Larger files are not a dialing directory anyone keeps; reading one would
// only eat memory. Treated like a garbled file (about 93000 entries).
constexpr long long MAX_FILE = 16LL * 1024 * 1024;

const char MSG_PERM[] = "Cannot open ~/.dialdir: permission denied";
const char MSG_GARBLED[] = "Phonelist garbled (?)";
const char MSG_NOMEM[] = "Out of memory while reading dialing directory";
const char MSG_CANTWRITE[] = "Can't write to ~/.dialdir";
const char MSG_WRITEERR[] = "Error writing ~/.dialdir!";

bool dialdir_path(char *buf, size_t n) { return fmt_fits(buf, n, "%s/.dialdir", home_dir); }

// Copies a text field of the file (width sw) into an entry field (width dw).
// A field that fills its whole width is cut at its last byte; bytes after the
// terminator are not kept.
void get_text(char *dst, size_t dw, const unsigned char *src, size_t sw)
{
    size_t n = strnlen(reinterpret_cast<const char *>(src), sw);
    if (n >= sw)
        n = sw - 1;
    if (n >= dw)
        n = dw - 1;
    std::memset(dst, 0, dw);
    std::memcpy(dst, src, n);
}

// Writes an entry field as a zero-padded file field: nothing past the
// terminator (an older, longer password, say) reaches the file.
void put_text(unsigned char *dst, const char *src, size_t w)
{
    size_t n = strnlen(src, w - 1);
    std::memcpy(dst, src, n);
}

// Fields from user_name to data_bits, at offset o of a record (96 in version
// 2, 64 in versions 0 and 1).
void get_tail(dialent *d, const unsigned char *r)
{
    get_text(d->user_name, sizeof d->user_name, r, 32);
    get_text(d->password, sizeof d->password, r + 32, 32);
    d->term = (signed char)r[64];
    get_text(d->speed, sizeof d->speed, r + 65, 8);
    get_text(d->parity_letter, sizeof d->parity_letter, r + 73, 2);
    d->dial_string = (signed char)r[75];
    d->flags = r[76] & 0x0F;  // tags live in memory only
    get_text(d->data_bits, sizeof d->data_bits, r + 77, 2);
}

void decode(dialent *d, const unsigned char *r, int version)
{
    if (version == 2) {
        get_text(d->name, sizeof d->name, r, 32);
        get_text(d->number, sizeof d->number, r + 32, 32);
        get_text(d->script, sizeof d->script, r + 64, 32);
        get_tail(d, r + 96);
    } else {
        get_text(d->name, sizeof d->name, r, 32);
        get_text(d->number, sizeof d->number, r + 32, 16);
        get_text(d->script, sizeof d->script, r + 48, 16);
        get_tail(d, r + 64);
        if (version == 0) {
            d->dial_string = 0;
            d->flags = 0;
        }
    }
    // The MINIX console emulation is no longer offered for dialled entries.
    if (d->term == 2)
        d->term = 1;
}

void encode(unsigned char *r, const dialent *d)
{
    std::memset(r, 0, REC_V2);
    put_text(r, d->name, 32);
    put_text(r + 32, d->number, 32);
    put_text(r + 64, d->script, 32);
    put_text(r + 96, d->user_name, 32);
    put_text(r + 128, d->password, 32);
    r[160] = (unsigned char)d->term;
    put_text(r + 161, d->speed, 8);
    put_text(r + 169, d->parity_letter, 2);
    r[171] = (unsigned char)d->dial_string;
    r[172] = d->flags & 0x0F;
    put_text(r + 173, d->data_bits, 2);
}

void free_list()
{
    while (dial_list) {
        dialent *n = dial_list->next;
        dial_free(dial_list);
        dial_list = n;
    }
}

// The list becomes one new entry (or stays empty when even that fails).
void one_new_entry()
{
    free_list();
    dial_list = dial_new();
    dial_count = dial_list ? 1 : 0;
}

int garbled(FILE *fp)
{
    dialdir_notify(MSG_GARBLED);
    if (fp)
        std::fclose(fp);
    dial_nowrite = 1;
    one_new_entry();
    return -1;
}

} // namespace

dialent *dial_new()
{
    dialent *d = new (std::nothrow) dialent{};
    if (!d)
        return nullptr;
    d->term = 1;
    strlcopy(d->speed, "Curr");
    strlcopy(d->parity_letter, "N");
    strlcopy(d->data_bits, "8");
    d->flags = DE_DEL;
    d->dial_string = 0;
    d->next = nullptr;
    return d;
}

void dial_free(dialent *d) { delete d; }

dialent *dial_get(int n)
{
    if (n < 0 || n >= dial_count)
        return nullptr;
    dialent *d = dial_list;
    while (n-- > 0 && d)
        d = d->next;
    return d;
}

void dial_reset()
{
    free_list();
    dial_free(dial_manual);
    dial_manual = nullptr;
    dial_count = 0;
    dial_loaded = 0;
    dial_nowrite = 0;
}

int readdialdir()
{
    if (dial_loaded)
        return 0;
    dial_loaded = 1;
    dial_count = 1;
    dial_manual = dial_new();
    if (dial_manual)
        strlcopy(dial_manual->name, "Manually entered number");

    char path[sizeof home_dir + 16];
    if (!dialdir_path(path, sizeof path)) {
        // Cannot happen with the home directory's size; never read elsewhere.
        dial_nowrite = 1;
        one_new_entry();
        return 0;
    }

    // Only a regular file is a dialing directory. Anything else (a directory,
    // a fifo that would block the open, a device) is left alone for good.
    struct stat sb;
    if (with_user_ids([&] { return stat(path, &sb); }) == 0 && !S_ISREG(sb.st_mode))
        return garbled(nullptr);

    FILE *fp = sopen_regular(path, "r");
    if (!fp) {
        if (errno == EINVAL)
            return garbled(nullptr);   // put there since it was looked at
        if (errno == EPERM || errno == EACCES) {
            // The file is there but not ours to read: never replace it.
            dialdir_notify(MSG_PERM);
            dial_nowrite = 1;
        }
        one_new_entry();
        return 0;
    }

    if (fstat(fileno(fp), &sb) < 0 || !S_ISREG(sb.st_mode) || sb.st_size > MAX_FILE)
        return garbled(fp);
    long long length = sb.st_size;
    if (length == 0) {
        std::fclose(fp);
        one_new_entry();
        return 0;
    }

    unsigned char hdr[HDR_SIZE];
    size_t got = std::fread(hdr, 1, HDR_SIZE, fp);
    int version = 0;
    if (got >= 2 && hdr[0] == MAGIC0 && hdr[1] == MAGIC1) {
        if (got < (size_t)HDR_SIZE)
            return garbled(fp);
        version = (int16_t)(hdr[2] | hdr[3] << 8);
        // Other versions have records none of our layouts can decode.
        if (version < 0 || version > 2)
            return garbled(fp);
        length -= HDR_SIZE;
    } else if (std::fseek(fp, 0, SEEK_SET) != 0) {
        return garbled(fp);
    }

    const int recsize = version == 2 ? REC_V2 : REC_V1;
    if (length % recsize != 0)
        return garbled(fp);
    long long records = length / recsize;
    if (records == 0) {
        std::fclose(fp);
        one_new_entry();
        return 0;
    }

    free_list();
    dialent *last = nullptr;
    int n = 0;
    int result = 0;
    unsigned char rec[REC_V2];
    for (long long i = 0; i < records; i++) {
        dialent *d = dial_new();
        if (!d) {
            // Keep what fits, but a save would lose the entries not read.
            dialdir_notify(MSG_NOMEM);
            dial_nowrite = 1;
            result = -1;
            break;
        }
        if (std::fread(rec, 1, recsize, fp) != (size_t)recsize) {
            // The file shrank or could not be read under us: keep what was
            // read, but never write this partial list back over the file.
            dial_free(d);
            dialdir_notify(MSG_GARBLED);
            dial_nowrite = 1;
            result = -1;
            break;
        }
        decode(d, rec, version);
        d->next = nullptr;
        if (last)
            last->next = d;
        else
            dial_list = d;
        last = d;
        n++;
    }
    std::fclose(fp);
    if (n == 0)
        one_new_entry();
    else
        dial_count = n;
    return result;
}

int writedialdir()
{
    if (dial_nowrite)
        return 0;

    char path[sizeof home_dir + 16];
    if (!dialdir_path(path, sizeof path)) {
        dialdir_notify(MSG_CANTWRITE);
        dial_nowrite = 1;
        return -1;
    }

    // Replaced whole, so a failed save leaves the old file as it was. A new
    // file is readable and writable by its owner only: it holds passwords.
    int r = replace_file(path, true, [](FILE *fp) {
        unsigned char hdr[HDR_SIZE] = {MAGIC0, MAGIC1, 2, 0, REC_V2 & 0xFF, REC_V2 >> 8};
        if (std::fwrite(hdr, 1, HDR_SIZE, fp) != (size_t)HDR_SIZE)
            return -1;
        unsigned char rec[REC_V2];
        for (dialent *d = dial_list; d; d = d->next) {
            encode(rec, d);
            if (std::fwrite(rec, 1, REC_V2, fp) != (size_t)REC_V2)
                return -1;
        }
        return 0;
    }, 0600);
    if (r == REPLACE_WRITE) {
        dialdir_notify(MSG_WRITEERR);
        return -1;
    }
    if (r < 0) {
        dialdir_notify(MSG_CANTWRITE);
        dial_nowrite = 1;
        return -1;
    }
    return 0;
}
