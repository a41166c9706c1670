// Windows (being filled in).
#include "window/window.h"

int in_wputs;

WIN *wopen(int, int, int, int, int, int, int, int, int, int, int) { return nullptr; }
void wclose(WIN *, int) {}
void wredraw(WIN *, int) {}
void wlocate(WIN *, int, int) {}
void wputc(WIN *, int) {}
void wputs(WIN *, const char *) {}
int wprintf(WIN *, const char *, ...) { return 0; }
void wscroll(WIN *, int) {}
void winclr(WIN *) {}
void wclreol(WIN *) {}
void wclrel(WIN *) {}
void wclrbol(WIN *) {}
void wclreos(WIN *) {}
void wclrbos(WIN *) {}
void winsline(WIN *) {}
void wdelline(WIN *) {}
void winsputc(WIN *, int, int) {}
void winschar(WIN *) {}
void wdelchar(WIN *) {}
void wcursor(WIN *, int) {}
void wtitle(WIN *, int, const char *) {}
void wputfield(WIN *, int, int, const char *, int) {}
int wclrrest(WIN *) { return 1; }
