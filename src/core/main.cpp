// Entry point. The front half (arguments, configuration) and the back half
// (port, screen, terminal mode, shutdown) live in their own units.
int velotra_main(int argc, char **argv);

int main(int argc, char **argv)
{
    return velotra_main(argc, argv);
}
