// The full update's run state: the update directory, the patch tables and the flash counters.
#include "updater.h"

char gszUpdateDir[256] = "";
PatchPartInfo gBootFileTable[UPDT_TABLE_SLOTS] = {};
int gEmmcCount = 0;
PatchPartInfo grgPatchPartInfo[UPDT_TABLE_SLOTS] = {};
int gPatchPartCount = 0;
const char *gszDevMtdPartition = nullptr;
UPDTPartDevice grgPartDevice[UPDT_TABLE_SLOTS + 1] = {};
uint32_t gEraseBlockSize = 0;
uint64_t gProgressTotal = 0;
uint64_t gProgressBase = 0;
uint64_t gProgressDone = 0;
int grgPatchPartChanged[UPDT_TABLE_SLOTS] = {};
