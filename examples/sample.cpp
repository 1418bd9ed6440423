#include <cstdio>

#include "quorvex/Version.h"

int main() {
    std::printf("quorvex %s\n", quorvex::libraryVersion());
    return 0;
}
