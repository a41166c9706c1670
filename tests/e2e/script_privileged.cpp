// A login script started by an ordinary user from a setgid install holds
// the user's ids only: real, effective, saved and file-system ids alike, so
// nothing it runs can take the program's group back.
#include "script_support.h"

#include <sstream>

using namespace e2e;

namespace {

// "Uid:" or "Gid:" line of /proc/<pid>/status as the script printed it.
std::vector<unsigned> ids(const std::string &text, const std::string &key)
{
    std::vector<unsigned> v;
    size_t p = text.find(key);
    if (p == std::string::npos)
        return v;
    std::istringstream in(text.substr(p + key.size(), text.find('\n', p) - p - key.size()));
    unsigned x;
    while (in >> x)
        v.push_back(x);
    return v;
}

TEST(ScriptPrivileged, SetgidInstallRunsTheScriptWithTheUsersIdsOnly)
{
    if (!tst::is_root())
        GTEST_SKIP() << "needs root to make the test user and the setgid copy";

    Installed inst;
    const tst::User &u = inst.user;
    Entry e;
    e.name = "host";
    e.number = "5551000";
    // The "interpreter" prints its own process status: a program that does
    // not reset its ids by itself, as some shells do.
    e.script = "proc/self/status";
    Config c = dial_config({e}, {inst.name, "-d", "host"});
    inst.apply(c, "pu scriptprog /bin/cat\npu scriptdir /\n");
    Velotra v(c);
    ASSERT_TRUE(answer(v, "5551000")) << v.modem << v.screen->text() << v.err();
    ASSERT_TRUE(v.wait_modem("\nGroups:")) << v.modem << v.screen->text();
    ASSERT_TRUE(v.pump([&] { return v.modem.find('\n', v.modem.find("\nGroups:") + 1) != std::string::npos; }));

    std::vector<unsigned> uids = ids(v.modem, "Uid:");
    std::vector<unsigned> gids = ids(v.modem, "Gid:");
    ASSERT_EQ(uids.size(), 4u) << v.modem;
    ASSERT_EQ(gids.size(), 4u) << v.modem;
    for (unsigned x : uids)
        EXPECT_EQ(x, u.uid) << v.modem;
    for (unsigned x : gids)
        EXPECT_EQ(x, u.gid) << v.modem;
    EXPECT_EQ(ids(v.modem, "Groups:"), std::vector<unsigned>{}) << v.modem;

    // The program itself still has its group to give the device back at exit.
    EXPECT_TRUE(terminal_works(v));
    v.type("\001x");
    ASSERT_TRUE(v.wait_exit());
    EXPECT_EQ(v.status, 0) << v.err();
}

} // namespace
