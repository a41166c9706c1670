/*
 * Runs file operations under the user's ids by swapping real and effective ids around the call,
 * with privs_dropped telling the helpers whether a swap is needed.
 */
#include "serial/privs.h"

#include "core/globals.h"

#include <cerrno>
#include <unistd.h>

int privs_dropped = -1;

// Each switch keeps the other set of ids as the real ids, so the two calls can
// alternate any number of times.
void drop_privs()
{
    (void)!setregid(eff_gid, real_gid);
    // With eff_uid 0 and real_uid 1000 this leaves real 0 and effective 1000; set_privs swaps them
    // back.
    if (setreuid(eff_uid, real_uid) < 0)
        std::fprintf(stderr, "velotra: cannot setreuid(%d, %d)\n", (int)eff_uid, (int)real_uid);
    privs_dropped = 1;
}

void set_privs()
{
    (void)!setregid(real_gid, eff_gid);
    if (setreuid(real_uid, eff_uid) < 0)
        std::fprintf(stderr, "velotra: cannot setreuid(%d, %d)\n", (int)real_uid, (int)eff_uid);
    privs_dropped = 0;
}

FILE *sfopen(const char *path, const char *mode)
{
    // No switch has been made yet: equal ids leave nothing to drop, so the state becomes 1 and the
    // file is opened directly.
    if (privs_dropped < 0)
        privs_dropped = (eff_uid == real_uid && eff_gid == real_gid) ? 1 : 0;
    if (privs_dropped == 1)
        return std::fopen(path, mode);
    drop_privs();
    FILE *fp = std::fopen(path, mode);
    int e = errno;
    set_privs();
    errno = e;
    return fp;
}

namespace {
template <class F> int as_user(F f)
{
    if (privs_dropped < 0)
        privs_dropped = (eff_uid == real_uid && eff_gid == real_gid) ? 1 : 0;
    if (privs_dropped == 1)
        return f();
    drop_privs();
    int r = f();
    // Saved because the calls in set_privs may overwrite the errno that f left.
    int e = errno;
    set_privs();
    errno = e;
    return r;
}
} // namespace

int srename(const char *from, const char *to)
{
    return as_user([&] { return std::rename(from, to); });
}

int sunlink(const char *path)
{
    return as_user([&] { return unlink(path); });
}
