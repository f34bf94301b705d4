// The main region process. Region start-up is not part of this build yet: the program shows what the region
// knows of itself so far (its names and directories) and says that the region cannot start.
#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    const char *region = nullptr;
    for (int i = 1; i + 1 < argc; i++)
        if (std::strcmp(argv[i], "-r") == 0) region = argv[i + 1];
    std::printf("kova: region %s: region start-up is not built yet; the region cannot start.\n",
                region ? region : "(none)");
    return 1;
}
