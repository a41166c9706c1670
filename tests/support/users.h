// Real users, groups and privileged copies of binaries for privilege tests.
// All of this needs root; tests skip with GTEST_SKIP when !is_root().
#pragma once

#include <string>
#include <sys/types.h>

namespace tst {

bool is_root();

struct User {
    std::string name;
    uid_t uid;
    gid_t gid;       // primary group
    std::string home;
};

// Group with this name, created (groupadd --system) when missing. Returns its gid.
gid_t ensure_group(const std::string &name);
// Unprivileged user with this name, its own primary group and a home directory,
// created (useradd -m) when missing.
User ensure_user(const std::string &name);

// The standard pair: "velotest" (an ordinary user) and "velodev" (the group
// the program is installed with, which the user is not in).
User test_user();
gid_t program_group();

// Copies the binary at src into dir (which must be reachable by the user that
// runs it) as name, owned by owner:group with mode 0755 plus the set-group-id
// bit (and set-user-id when setuid). Returns the copy's path.
std::string privileged_copy(const std::string &src, const std::string &dir,
                            const std::string &name, uid_t owner, gid_t group,
                            bool setuid = false);

} // namespace tst
