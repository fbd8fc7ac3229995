#include "app/Application.h"

int main(int argc, char** argv) {
    return RunApplication(argc, argv);
}

// Qt (not built for ThreadSanitizer) converts large window images on its own pooled threads and
// hands events over with locks the checker cannot see; its allocations there look unsynchronised.
// Only the calls made from inside Qt are ignored. Without ThreadSanitizer nothing asks for this.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n";
}
