// Switching between the program's own ids and the invoking user's ids.
#pragma once

#include <cerrno>
#include <cstdio>
#include <sys/types.h>

extern uid_t real_uid;          // invoking user
extern gid_t real_gid;
extern uid_t eff_uid;           // the program's own ids
extern gid_t eff_gid;
extern char username[16];       // the user's login name
extern char home_dir[256];      // the user's home directory

// Which ids are in force: -1 not yet known, 0 the program's own, 1 the user's.
extern int privs_dropped;

// The user's ids in force afterwards (the program's kept as the real ids).
void drop_privs();
// The program's own ids in force afterwards.
void set_privs();
// Opens a file that belongs to the user, with the user's ids whatever ids are
// in force; errno of the open is preserved.
FILE *sfopen(const char *path, const char *mode);

// Whether work for the user needs a switch of ids first: false when the
// user's ids are in force already (or the program holds no others).
bool privs_switch_needed();

// Runs f with the user's ids in force and gives back its result, the ids in
// force before and the errno f left.
template <class F> auto with_user_ids(F f)
{
    if (!privs_switch_needed())
        return f();
    drop_privs();
    auto r = f();
    int e = errno;
    set_privs();
    errno = e;
    return r;
}
