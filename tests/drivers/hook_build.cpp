// Test driver: prints the installed build number as the update hooks read it.
// Usage: hook-build
#include <stdio.h>

#include "updater.h"

int main() {
    printf("%u\n", HookGetCurrentBuild());
    return 0;
}
