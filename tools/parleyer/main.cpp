// parleyer: runs a login script against the line on its standard input and output.
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: parleyer script\n", stderr);
        return 2;
    }
    (void)argv;
    return 0;
}
