// Safe opening of configuration-type files, and whole-file replacement of
// the files a user keeps, so that a failed save never leaves half a file.
#include "config/userfile.h"

#include "base/privs.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

FILE *open_regular(const char *path, const char *mode)
{
    bool rw = std::strcmp(mode, "r+") == 0;
    if (!rw && std::strcmp(mode, "r") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    // Look before opening: opening a device may do something by itself (a
    // serial line raises its modem lines), and a fifo would block the open.
    struct stat sb;
    if (stat(path, &sb) != 0)
        return nullptr;
    if (!S_ISREG(sb.st_mode)) {
        errno = EINVAL;
        return nullptr;
    }
    // Something else may have been put there since: the open must not block
    // on it, and what was opened is looked at again.
    int fd = open(path, (rw ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    FILE *fp = fdopen(fd, mode);
    if (!fp) {
        int e = errno;
        close(fd);
        errno = e;
    }
    return fp;
}

FILE *sopen_regular(const char *path, const char *mode)
{
    return with_user_ids([&] { return open_regular(path, mode); });
}

namespace {

// Writes the new contents into tmp (open on fd); false with errno set when
// anything of it failed.
bool write_all(int fd, const std::function<int(FILE *)> &write)
{
    // Over a file-size limit the write must fail with EFBIG like any other
    // failed write, not end the program by SIGXFSZ. Ignored, the signal is
    // not even left pending.
    struct sigaction ign {}, prev {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGXFSZ, &ign, &prev);

    bool ok = false;
    int e = 0;
    FILE *fp = fdopen(fd, "w");
    if (!fp) {
        e = errno;
        close(fd);
    } else {
        errno = 0;
        ok = write(fp) >= 0 && std::fflush(fp) == 0 && !std::ferror(fp);
        // Some file systems cannot sync and say so with EINVAL; that is no
        // reason to lose the save.
        ok = ok && (fsync(fileno(fp)) == 0 || errno == EINVAL);
        e = errno;
        if (std::fclose(fp) != 0 && ok) {
            ok = false;
            e = errno;
        }
    }
    sigaction(SIGXFSZ, &prev, nullptr);
    errno = e ? e : EIO;
    return ok;
}

int replace_here(const char *path, const std::function<int(FILE *)> &write, mode_t new_mode)
{
    // A link is the user's way of keeping the file elsewhere: the file it
    // names is the one to replace, and the link stays.
    std::string target = path;
    struct stat sb;
    if (lstat(path, &sb) == 0 && S_ISLNK(sb.st_mode)) {
        char *real = realpath(path, nullptr);
        if (!real)
            return REPLACE_CANNOT;
        target = real;
        std::free(real);
    }

    struct stat old;
    bool had_old = false;
    if (stat(target.c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode)) {
            errno = EINVAL;
            return REPLACE_CANNOT;
        }
        // A file the user has made read-only is not to be written.
        if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            return REPLACE_CANNOT;
        had_old = true;
    } else if (errno != ENOENT) {
        return REPLACE_CANNOT;
    }

    std::string tmp;
    int fd = -1;
    for (int i = 0; i < 100 && fd < 0; i++) {
        tmp = target + ".new" + std::to_string(getpid()) + "_" + std::to_string(i);
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  had_old ? 0600 : new_mode);
        if (fd < 0 && errno != EEXIST)
            return REPLACE_CANNOT;
    }
    if (fd < 0)
        return REPLACE_CANNOT;
    if (had_old) {
        // Owner first: a change of owner clears the set-id bits.
        (void)!fchown(fd, old.st_uid, old.st_gid);
        (void)!fchmod(fd, old.st_mode & 07777);
    }

    if (!write_all(fd, write)) {
        int e = errno;
        unlink(tmp.c_str());
        errno = e;
        return REPLACE_WRITE;
    }
    if (rename(tmp.c_str(), target.c_str()) != 0) {
        int e = errno;
        unlink(tmp.c_str());
        errno = e;
        return REPLACE_CANNOT;
    }
    return 0;
}

} // namespace

int replace_file(const char *path, bool as_user, const std::function<int(FILE *)> &write, mode_t new_mode)
{
    // The old file is looked at, and its replacement given the old mode and
    // owner, with the user's ids alone: the program's must not tell the user
    // about, or copy from, a file a planted link leads to.
    if (as_user)
        return with_user_ids([&] { return replace_here(path, write, new_mode); });
    return replace_here(path, write, new_mode);
}
