// Opening configuration-type files safely, and replacing the files a user
// keeps (personal configuration, macros file, dialing directory) whole.
#pragma once

#include <cstdio>
#include <functional>
#include <sys/types.h>

// Opens an existing file for reading ("r") or reading and writing ("r+"),
// never creating it. Only a regular file is opened: anything else (a fifo,
// a device, a directory, a link to one) fails with errno EINVAL without
// being opened, and the open itself never blocks. errno as for fopen
// otherwise (ENOENT for a missing file, EACCES, ...).
FILE *open_regular(const char *path, const char *mode);
// The same with the user's ids in force, as sfopen opens.
FILE *sopen_regular(const char *path, const char *mode);

// Results of replace_file.
inline constexpr int REPLACE_CANNOT = -1; // the file cannot be (re)placed there
inline constexpr int REPLACE_WRITE = -2;  // writing the new contents failed

// Replaces the file at path with what write(fp) produces (write returns a
// negative value when a write failed). The new contents go to a temporary
// file beside the file, every write, the flush, the sync and the close are
// checked, and only then is it renamed over the file; every failure removes
// the temporary file and leaves the old file exactly as it was.
//
// The user's choices are kept: an existing file that is not writable with
// the ids used is not replaced (REPLACE_CANNOT); a symbolic link is followed
// and the file it names is replaced in that file's own directory, the link
// staying a link (a dangling link is REPLACE_CANNOT); the replacement keeps
// the old file's mode, and its owner and group where the ids allow. A new
// file gets new_mode (less the umask).
//
// as_user: everything is done with the user's ids (sfopen's rules),
// otherwise with the ids in force. A file-size limit makes the write fail
// with EFBIG instead of ending the program. Returns 0, or one of the
// results above with errno set.
int replace_file(const char *path, bool as_user, const std::function<int(FILE *)> &write,
                 mode_t new_mode = 0666);
