#include "exec/runner.h"

int fastsystem(char *)
{
    return -1;
}

int exec_command(char *)
{
    return -1;
}

int split_words(char *, char **words, int)
{
    words[0] = nullptr;
    return 0;
}

int mysetenv(const char *, const char *)
{
    return -1;
}

char *expand_cmd(const char *)
{
    static char out[128];
    return out;
}
