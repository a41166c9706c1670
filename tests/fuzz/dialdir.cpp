// The dialing directory reader on arbitrary file contents. The input is the
// whole ~/.dialdir of a private home directory. Whatever it holds, the list
// that comes back is well formed, and a list that may be written back reads
// again as the same entries.
#include "base/privs.h"
#include "dial/dialdir.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void quiet(const char *) {}

std::string home, dialdir_file;

void cleanup()
{
    unlink(dialdir_file.c_str());
    rmdir(home.c_str());
}

void setup()
{
    static bool done;
    if (done)
        return;
    done = true;
    // Memory-backed when there is such a place: every write-back is synced.
    char tmpl[64] = "/dev/shm/velotra-fuzz-dialdir.XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::snprintf(tmpl, sizeof tmpl, "/tmp/velotra-fuzz-dialdir.XXXXXX");
        if (!mkdtemp(tmpl))
            std::abort();
    }
    std::snprintf(home_dir, sizeof home_dir, "%s", tmpl);
    home = tmpl;
    dialdir_file = home + "/.dialdir";
    std::atexit(cleanup);
    // Messages would wait for the screen; the checks below look at the list.
    dialdir_notify = quiet;
    real_uid = eff_uid = geteuid();
    real_gid = eff_gid = getegid();
}

bool terminated(const char *f, size_t n) { return std::memchr(f, 0, n) != nullptr; }

void check_entry(const dialent *d)
{
    if (!terminated(d->name, sizeof d->name) || !terminated(d->number, sizeof d->number) ||
        !terminated(d->script, sizeof d->script) || !terminated(d->user_name, sizeof d->user_name) ||
        !terminated(d->password, sizeof d->password) || !terminated(d->speed, sizeof d->speed) ||
        !terminated(d->parity_letter, sizeof d->parity_letter) ||
        !terminated(d->data_bits, sizeof d->data_bits))
        __builtin_trap();
    // Emulation 2 is read back as 1; tags and the high flag bits never come
    // from the file.
    if (d->term == 2 || (d->flags & 0xF0))
        __builtin_trap();
}

// The list as the directory screen sees it, one entry per element.
std::vector<dialent> snapshot()
{
    std::vector<dialent> v;
    int n = 0;
    for (dialent *d = dial_list; d; d = d->next, n++) {
        if (n >= dial_count)
            __builtin_trap();   // more entries linked than counted
        check_entry(d);
        dialent c = *d;
        c.next = nullptr;
        v.push_back(c);
    }
    if (n != dial_count || n < 1 || dial_get(n - 1) == nullptr || dial_get(n) != nullptr)
        __builtin_trap();
    return v;
}

bool same(const dialent &a, const dialent &b)
{
    return std::memcmp(a.name, b.name, sizeof a.name) == 0 &&
           std::memcmp(a.number, b.number, sizeof a.number) == 0 &&
           std::memcmp(a.script, b.script, sizeof a.script) == 0 &&
           std::memcmp(a.user_name, b.user_name, sizeof a.user_name) == 0 &&
           std::memcmp(a.password, b.password, sizeof a.password) == 0 && a.term == b.term &&
           std::memcmp(a.speed, b.speed, sizeof a.speed) == 0 &&
           std::memcmp(a.parity_letter, b.parity_letter, sizeof a.parity_letter) == 0 &&
           a.dial_string == b.dial_string && a.flags == b.flags &&
           std::memcmp(a.data_bits, b.data_bits, sizeof a.data_bits) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setup();
    FILE *fp = std::fopen(dialdir_file.c_str(), "w");
    if (!fp)
        std::abort();
    if (size && std::fwrite(data, 1, size, fp) != size)
        std::abort();
    if (std::fclose(fp) != 0)
        std::abort();

    dial_reset();
    int r = readdialdir();
    if (r != 0 && r != -1)
        __builtin_trap();
    if (!dial_manual || std::strcmp(dial_manual->name, "Manually entered number") != 0)
        __builtin_trap();
    std::vector<dialent> first = snapshot();
    // A second read in the same run changes nothing.
    if (readdialdir() != 0 || snapshot().size() != first.size())
        __builtin_trap();

    // What was read safely is written back and reads again the same.
    if (!dial_nowrite) {
        if (r != 0 || writedialdir() != 0)
            __builtin_trap();
        dial_reset();
        if (readdialdir() != 0 || dial_nowrite)
            __builtin_trap();
        std::vector<dialent> again = snapshot();
        if (again.size() != first.size())
            __builtin_trap();
        for (size_t i = 0; i < first.size(); i++)
            if (!same(first[i], again[i]))
                __builtin_trap();
    }
    dial_reset();
    return 0;
}
