#include "dial/dialdir.h"

#include <cstring>
#include <new>

dialent *dial_list = nullptr;
int dial_count = 0;
dialent *dial_manual = nullptr;
int dial_loaded = 0;
int dial_nowrite = 0;

dialent *dial_new()
{
    dialent *d = new (std::nothrow) dialent{};
    if (!d)
        return nullptr;
    d->term = 1;
    std::strcpy(d->speed, "Curr");
    std::strcpy(d->parity_letter, "N");
    std::strcpy(d->data_bits, "8");
    d->flags = DE_DEL;
    return d;
}

void dial_free(dialent *d) { delete d; }

dialent *dial_get(int n)
{
    if (n < 0 || n >= dial_count)
        return nullptr;
    dialent *d = dial_list;
    while (n-- > 0 && d)
        d = d->next;
    return d;
}

int readdialdir() { return 0; }
int writedialdir() { return 0; }
