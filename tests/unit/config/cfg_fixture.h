// A clean parameter world for each test: default tables, a temporary home
// and library directory, the user's ids as the program's, messages recorded.
#pragma once

#include "config/params.h"
#include "base/util.h"
#include "base/privs.h"
#include "support/run.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

inline std::vector<std::string> &cfg_messages()
{
    static std::vector<std::string> v;
    return v;
}

class Cfg : public ::testing::Test {
protected:
    tst::TempDir home{"velotra-home"};
    tst::TempDir lib{"velotra-lib"};

    void SetUp() override
    {
        params_reset();
        cfg_messages().clear();
        cfg_notify = [](const char *m) { cfg_messages().push_back(m); };
        real_uid = eff_uid = getuid();
        real_gid = eff_gid = getgid();
        privs_dropped = 1;
        strlcopy(home_dir, home.path.c_str());
        strlcopy(global_conf_path, lib.file("velorc.dfl").c_str());
        strlcopy(user_conf_path, home.file(".velorc.dfl").c_str());
    }

    // Reads text through parms_read as the global (glob) or personal file.
    static void read_text(const std::string &text, int glob)
    {
        FILE *fp = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
        ASSERT_NE(fp, nullptr);
        parms_read(fp, glob);
        fclose(fp);
    }

    static std::string write_text(int glob)
    {
        char *buf = nullptr;
        size_t len = 0;
        FILE *fp = open_memstream(&buf, &len);
        parms_write(fp, glob);
        fclose(fp);
        std::string s(buf, len);
        free(buf);
        return s;
    }

    static std::string line(const char *acc, const char *key, const std::string &val)
    {
        char b[400];
        snprintf(b, sizeof b, "%s %-16.16s %s\n", acc, key, val.c_str());
        return b;
    }
};
