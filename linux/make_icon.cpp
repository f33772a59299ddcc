// LumvekIcon: writes LumvekView's icon as a PNG file of a given size, for
// the build to install.
#include "linux/icon.h"


#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("Usage: LumvekIcon size out.png\n", stderr);
        return 1;
    }
    const int size = std::atoi(argv[1]);
    if (size < 16 || size > 1024) {
        std::fprintf(stderr, "LumvekIcon: bad size %s\n", argv[1]);
        return 1;
    }
    if (!drawViewerIcon(size).save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "LumvekIcon: can't write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
