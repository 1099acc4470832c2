// Release of a string list.
#include <stdlib.h>

#include "vlibc.h"

void VLIBCListFree(VLIBCStrList *list) {
    free(list);
}
