#include <cstdio>

#include "quorvex/EventTypes.h"
#include "quorvex/Version.h"
#include "quorvex/base/Base.h"

int main() {
    quorvex::DvsFileInfo info;
    info.width = 320;
    info.height = 320;
    const std::string header = quorvex::generateDvsFileHeader(info);
    const quorvex::Event2D e(1, 2, 1, 3);
    std::printf("quorvex %s header=%zu event=%u\n", quorvex::libraryVersion(), header.size(), e.x);
    return header.empty() ? 1 : 0;
}
