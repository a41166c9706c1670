// Switching between the program's own ids and the invoking user's, and file
// operations done with the user's ids whatever ids are in force.
#include "base/privs.h"

#include "base/report.h"


#include <cerrno>
#include <unistd.h>

uid_t real_uid = 0;
gid_t real_gid = 0;
uid_t eff_uid = 0;
gid_t eff_gid = 0;
char username[16] = "";
char home_dir[256] = "";
int privs_dropped = -1;

// Each switch keeps the other set of ids as the real ids, so the two calls can
// alternate any number of times.
void drop_privs()
{
    (void)!setregid(eff_gid, real_gid);
    if (setreuid(eff_uid, real_uid) < 0)
        report("cannot setreuid(%d, %d)", (int)eff_uid, (int)real_uid);
    privs_dropped = 1;
}

void set_privs()
{
    (void)!setregid(real_gid, eff_gid);
    if (setreuid(real_uid, eff_uid) < 0)
        report("cannot setreuid(%d, %d)", (int)real_uid, (int)eff_uid);
    privs_dropped = 0;
}

bool privs_switch_needed()
{
    if (privs_dropped < 0)
        privs_dropped = (eff_uid == real_uid && eff_gid == real_gid) ? 1 : 0;
    return privs_dropped != 1;
}

FILE *sfopen(const char *path, const char *mode)
{
    return with_user_ids([&] { return std::fopen(path, mode); });
}

