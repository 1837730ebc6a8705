// quorvane: the command-line runner. Hands a document to the engine on the simulated host.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "build") != 0) {
        std::fprintf(stderr, "usage: quorvane build DOC.json [--out DIR] [--template PART_TEMPLATE] [--options JSON]\n");
        return 2;
    }
    std::fprintf(stderr, "quorvane: the build pipeline is not in this build yet; nothing was built.\n");
    return 3;
}
