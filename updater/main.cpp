// The updater executable: hands the command line to the entry function.
#include "updater.h"

int main(int argc, char *argv[]) {
    return UPDTMain(argc, argv);
}
