#include "exec/script.h"

char script_file[32];
char script_user[32];
char script_pass[32];
pid_t script_pid;

int do_script(const char *, const char *, const char *) { return 0; }
int change_dir(const char *) { return 0; }
void kill_script(int) {}
