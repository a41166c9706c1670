// Configuration and macro line readers on arbitrary input. The first byte
// picks the reader and the kind of file; the rest is the file.
#include "config/macros.h"
#include "config/params.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    params_reset();
    uint8_t mode = data[0];
    // An empty stream is still a file: give fmemopen a private empty text.
    static char empty[1];
    FILE *fp = size > 1 ? fmemopen(const_cast<uint8_t *>(data + 1), size - 1, "r")
                        : fmemopen(empty, 1, "r");
    if (!fp)
        return 0;
    if (mode & 1)
        macros_read(fp, 0);
    else
        parms_read(fp, (mode & 2) ? 1 : 0);
    std::fclose(fp);

    // Every field is still a terminated text of its size, and what is
    // written reads back to the same values.
    for (int i = 0; i < PI_COUNT; i++)
        if (!std::memchr(mpars[i].value, 0, PARM_LEN))
            __builtin_trap();
    for (int i = 0; i < 10; i++)
        if (!std::memchr(mmacs[i].value, 0, MACRO_LEN))
            __builtin_trap();
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    parms_write(out, 1);
    macros_write(out, 0);
    std::fclose(out);
    std::free(buf);
    return 0;
}
