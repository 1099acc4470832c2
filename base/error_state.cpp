// The process-wide error state: code, source file and line of the last recorded failure.
#include "vlibc.h"

namespace {
// One triple for the whole process; the program has a single thread.
struct ErrorState {
    uint32_t code = 0;
    const char *file = nullptr;
    int line = 0;
} gState;
// Every program of the library records errors, so this object is always linked. Naming the
// start-up constructors of the child-stream list and the lock-file table here links their objects
// too, so that their fork handlers and thread key are in place before main in every program.
[[gnu::used]] void (*const kStartupConstructors[])(void) = {PopenListAtforkInit, LockTableKeyInit};

}  // namespace

void VLIBCErrorSet(uint32_t code, const char *file, int line) {
    gState.code = code;
    gState.file = file;
    gState.line = line;
}

uint32_t VLIBCErrorGet(void) {
    return gState.code;
}

const char *VLIBCErrorFileGet(void) {
    return gState.file;
}

int VLIBCErrorLineGet(void) {
    return gState.line;
}
