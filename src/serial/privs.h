// Switching between the program's own ids and the invoking user's ids.
#pragma once

#include <cstdio>

// Which ids are in force: -1 not yet known, 0 the program's own, 1 the user's.
extern int privs_dropped;

// The user's ids in force afterwards (the program's kept as the real ids).
void drop_privs();
// The program's own ids in force afterwards.
void set_privs();
// Opens a file that belongs to the user, with the user's ids whatever ids are
// in force; errno of the open is preserved.
FILE *sfopen(const char *path, const char *mode);
// Rename and unlink with the user's ids, like sfopen (errno preserved).
int srename(const char *from, const char *to);
int sunlink(const char *path);
