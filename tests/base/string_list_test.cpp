// The string list: one block with item pointers growing up and strings growing down.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child_run.h"
#include "source_line.h"
#include "vlibc.h"

namespace {

// A block holds this header, then item pointers growing up and strings growing down; each item
// costs one pointer plus its string and zero byte.
constexpr int kHeader = static_cast<int>(sizeof(VLIBCStrList));
constexpr int kPointer = static_cast<int>(sizeof(char *));

struct ListDeleter {
    void operator()(VLIBCStrList *list) const { VLIBCListFree(list); }
};
using ListPtr = std::unique_ptr<VLIBCStrList, ListDeleter>;

// Inserts through a raw pointer that the insert may replace, keeping the owner up to date.
class OwnedList {
  public:
    // Tests pass mode 0 for an unsorted list, 1 for byte order and 16 for the case-insensitive
    // order; the mode is set right after allocation, before any insert.
    explicit OwnedList(int bytes, int mode = 0) : list_(VLIBCListAlloc(bytes)) {
        if (list_ != nullptr) {
            list_->mode = mode;
        }
    }
    ~OwnedList() { VLIBCListFree(list_); }
    OwnedList(const OwnedList &) = delete;
    OwnedList &operator=(const OwnedList &) = delete;
    VLIBCStrList *get() const { return list_; }
    VLIBCStrList **address() { return &list_; }
    int Insert(const std::string &s) { return VLIBCListInsert(&list_, s.c_str()); }

  private:
    VLIBCStrList *list_;
};

std::vector<std::string> Items(const VLIBCStrList *list) {
    std::vector<std::string> items;
    for (int i = 0; i < list->count; ++i) {
        const char *item = VLIBCListGet(list, i);
        // A null return becomes the text <null>, so it fails the comparison instead of being read
        // as a string.
        items.emplace_back(item != nullptr ? item : "<null>");
    }
    return items;
}

char *const *ItemPointers(const VLIBCStrList *list) {
    // list + 1 steps past the header by sizeof(VLIBCStrList), where the pointer array begins.
    return reinterpret_cast<char *const *>(list + 1);
}

// The block's shape: last byte 0, empty at it, items pointing into the string area or at empty,
// and free_bytes exactly the room between the item pointers and the lowest string.
void ExpectWellFormed(const VLIBCStrList *list) {
    const char *begin = reinterpret_cast<const char *>(list);
    const char *end = begin + list->size;
    EXPECT_EQ(list->empty, end - 1);
    EXPECT_EQ(*list->empty, '\0');
    const char *itemsEnd = reinterpret_cast<const char *>(ItemPointers(list) + list->count);
    // On a fresh block top is the end and the pointers end at the header, giving size - kHeader;
    // no byte is set aside for empty, so the first string's zero byte lands on it.
    EXPECT_EQ(list->free_bytes, list->top - itemsEnd);
    for (int i = 0; i < list->count; ++i) {
        const char *item = ItemPointers(list)[i];
        // A pointer below top would point into free space that a later insert overwrites.
        EXPECT_TRUE(item >= list->top && item < end) << "item " << i;
    }
}

TEST(ListAlloc, RaisesSmallRequestsTo512AndSetsUpAnEmptyList) {
    // Requests below 512, zero and negative included, become 512; larger ones are kept, as 600
    // shows.
    const std::pair<int, int> cases[] = {{0, 512}, {-7, 512}, {511, 512}, {512, 512}, {600, 600}};
    for (const auto &[bytes, size] : cases) {
        ListPtr list(VLIBCListAlloc(bytes));
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->size, size);
        EXPECT_EQ(list->count, 0);
        EXPECT_EQ(list->mode, 0);
        EXPECT_EQ(list->free_bytes, size - kHeader);
        EXPECT_EQ(list->top, reinterpret_cast<char *>(list.get()) + size);
        ExpectWellFormed(list.get());
    }
}

TEST(ListInsert, GrowsAcrossSeveralDoublingsAndKeepsEveryItem) {
    OwnedList list(0);
    std::vector<std::string> model;
    std::vector<int> sizes{list.get()->size};
    for (int i = 0; i < 400; ++i) {
        std::string s;
        // Every seventh string is empty, other multiples of 11 are 700 or more bytes, more than a
        // 512 block holds, and the rest are short.
        if (i % 7 == 0) {
            s = "";
        } else if (i % 11 == 0) {
            s = std::string(700 + i, static_cast<char>('a' + i % 26));
        } else {
            s = "item-" + std::to_string(i);
        }
        // Unsorted mode appends, so each insert returns its own index i.
        ASSERT_EQ(list.Insert(s), i);
        model.push_back(s);
        if (list.get()->size != sizes.back()) {
            sizes.push_back(list.get()->size);
        }
        ExpectWellFormed(list.get());
    }
    EXPECT_EQ(Items(list.get()), model);
    // Each growth doubles the block: 512, 1024, 2048 ...
    ASSERT_GE(sizes.size(), 5u);
    for (size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(sizes[i], 512 << i);
    }
}

TEST(ListInsert, OneLongStringDoublesTheBlockSeveralTimesInOneCall) {
    OwnedList list(0);
    ASSERT_EQ(list.Insert("first"), 0);
    const std::string longText(1500, 'L');
    // 1501 bytes plus a pointer exceed both 512 and 1024, so this one insert doubles twice to
    // 2048.
    ASSERT_EQ(list.Insert(longText), 1);
    EXPECT_EQ(list.get()->size, 2048);
    EXPECT_EQ(Items(list.get()), (std::vector<std::string>{"first", longText}));
    // Header, two pointers, 6 bytes for "first" with its zero, and 1501 for the long string.
    EXPECT_EQ(list.get()->free_bytes, 2048 - kHeader - 2 * kPointer - 6 - 1501);
    ExpectWellFormed(list.get());
}

TEST(ListInsertAt, IndexBeyondTheEndLeavesGapEntries) {
    OwnedList list(0);
    // On an empty list index 5 makes the count 6; entries 0 to 4 point at empty and cost only
    // their pointers, so the used bytes are six pointers and 2 for "x".
    ASSERT_EQ(VLIBCListInsertAt(list.address(), 5, "x"), 5);
    VLIBCStrList *l = list.get();
    EXPECT_EQ(l->count, 6);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(VLIBCListGet(l, i), l->empty);
    }
    EXPECT_STREQ(VLIBCListGet(l, 5), "x");
    EXPECT_EQ(l->free_bytes, 512 - kHeader - 6 * kPointer - 2);
    // Gap entries are not stored strings, so "" is not found, unlike the stored empty string in
    // the ListFind test.
    EXPECT_EQ(VLIBCListFind(l, ""), -1);
    EXPECT_EQ(VLIBCListFind(l, "x"), 5);
    ExpectWellFormed(l);
    // Gap entries cost only their pointer when the block is repacked.
    ASSERT_EQ(list.Insert(std::string(600, 'y')), 6);
    EXPECT_EQ(list.get()->size, 1024);
    // After the doubling, the 600-byte string takes 601 bytes and the five gaps still add nothing
    // beyond their pointers.
    EXPECT_EQ(list.get()->free_bytes, 1024 - kHeader - 7 * kPointer - 2 - 601);
    EXPECT_EQ(VLIBCListGet(list.get(), 0), list.get()->empty);
    ExpectWellFormed(list.get());
}

TEST(ListInsertAt, InsertsInTheMiddleAndAtTheHead) {
    OwnedList list(0);
    ASSERT_EQ(list.Insert("a"), 0);
    ASSERT_EQ(list.Insert("c"), 1);
    // a, c becomes a, b, c; the head insert gives z, a, b, c; index 4 equals the count and appends
    // end.
    EXPECT_EQ(VLIBCListInsertAt(list.address(), 1, "b"), 1);
    EXPECT_EQ(VLIBCListInsertHead(list.address(), "z"), 0);
    EXPECT_EQ(VLIBCListInsertAt(list.address(), 4, "end"), 4);
    EXPECT_EQ(Items(list.get()), (std::vector<std::string>{"z", "a", "b", "c", "end"}));
    ExpectWellFormed(list.get());
}

// Each call must fail with the result given and VLIBC_ERR_BAD_PARAMETER recorded by source.
template <typename Call, typename Result>
void ExpectRefused(Call call, Result failure, const char *source) {
    // Clearing first means a code left by an earlier call cannot satisfy the check; Result lets
    // the same helper compare -1 and a null string.
    VLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(call(), failure);
    EXPECT_EQ(VLIBCErrorGet(), VLIBC_ERR_BAD_PARAMETER);
    EXPECT_STREQ(VLIBCErrorFileGet(), source);
}

TEST(ListInsert, RefusesBadArguments) {
    OwnedList list(0);
    VLIBCStrList *nullList = nullptr;
    VLIBCStrList **address = list.address();
    const char *kSource = "list_insert";
    // Each entry point is refused for a null address, an address holding null and a null string,
    // and InsertAt also for a negative index.
    ExpectRefused([&] { return VLIBCListInsert(nullptr, "a"); }, -1, kSource);
    ExpectRefused([&] { return VLIBCListInsert(&nullList, "a"); }, -1, kSource);
    ExpectRefused([&] { return VLIBCListInsert(address, nullptr); }, -1, kSource);
    ExpectRefused([&] { return VLIBCListInsertAt(nullptr, 0, "a"); }, -1, kSource);
    ExpectRefused([&] { return VLIBCListInsertAt(&nullList, 0, "a"); }, -1, kSource);
    ExpectRefused([&] { return VLIBCListInsertAt(address, 0, nullptr); }, -1, kSource);
    ExpectRefused([&] { return VLIBCListInsertAt(address, -1, "a"); }, -1, kSource);
    ExpectRefused([&] { return VLIBCListInsertHead(nullptr, "a"); }, -1, kSource);
    ExpectRefused([&] { return VLIBCListInsertHead(&nullList, "a"); }, -1, kSource);
    ExpectRefused([&] { return VLIBCListInsertHead(address, nullptr); }, -1, kSource);
    EXPECT_EQ(list.get()->count, 0);
}

TEST(ListInsert, KeepsTheLastBlockWhenMemoryRunsOut) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
#else
    // In a child with a small address-space limit, one insert needs more doublings than memory
    // allows: the caller's pointer must hold the last block made, with the old items intact.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        VLIBCStrList *list = VLIBCListAlloc(0);
        VLIBCListInsert(&list, "kept-0");
        VLIBCListInsert(&list, "kept-1");
        // 48 MiB plus its zero byte needs more than the 32 MiB a block reaches after sixteen
        // doublings of 512, so the next step asks for 64 MiB.
        const std::string huge(48 << 20, 'h');
        struct rlimit limit;
        getrlimit(RLIMIT_AS, &limit);
        // Room for blocks of up to 32 MiB, not for the 64 MiB one the string needs.
        FILE *statm = fopen("/proc/self/statm", "r");
        long pages = 0;
        if (statm == nullptr || fscanf(statm, "%ld", &pages) != 1) {
            // Each check exits with its own code, which the parent reports as the failed check
            // number.
            _exit(10);
        }
        fclose(statm);
        // statm's first field is the total program size in pages; the limit is that size plus 56
        // MiB.
        limit.rlim_cur = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (56 << 20);
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            _exit(11);
        }
        VLIBCStrList *before = list;
        VLIBCErrorSet(0, nullptr, 0);
        if (VLIBCListInsert(&list, huge.c_str()) != -1) _exit(12);
        if (VLIBCErrorGet() != VLIBC_ERR_OUT_OF_MEMORY) _exit(13);
        if (strcmp(VLIBCErrorFileGet(), "list_insert") != 0) _exit(14);
        // Every doubling that succeeded replaced the caller's pointer, so it now holds the 32 MiB
        // block instead of the original one.
        if (list == before || list->size != (32 << 20)) _exit(15);
        if (list->count != 2 || strcmp(VLIBCListGet(list, 0), "kept-0") != 0 ||
            strcmp(VLIBCListGet(list, 1), "kept-1") != 0) {
            _exit(16);
        }
        // The list still takes strings that fit.
        if (VLIBCListInsert(&list, "more") != 2) _exit(17);
        VLIBCListFree(list);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed check number " << WEXITSTATUS(status);
#endif
}

TEST(ListRemove, FreesOnlyThePointerUntilTheBlockIsRepacked) {
    OwnedList list(0);
    for (const char *s : {"alpha", "beta", "gamma"}) {
        list.Insert(s);
    }
    const int freeBefore = list.get()->free_bytes;
    // Removal only drops the pointer: free_bytes rises by one pointer and "beta" stays in the
    // string area, which is why the returned text is still readable.
    const char *removed = VLIBCListRemove(list.get(), 1);
    ASSERT_NE(removed, nullptr);
    EXPECT_STREQ(removed, "beta");
    EXPECT_EQ(list.get()->free_bytes, freeBefore + kPointer);
    EXPECT_EQ(Items(list.get()), (std::vector<std::string>{"alpha", "gamma"}));
    ExpectWellFormed(list.get());
    // The next expansion repacks the live strings only.
    list.Insert(std::string(500, 'x'));
    EXPECT_EQ(list.get()->size, 1024);
    // The repack copies alpha and gamma, 6 bytes each, plus the 501-byte string; beta's 5 bytes
    // are gone.
    EXPECT_EQ(list.get()->free_bytes, 1024 - kHeader - 3 * kPointer - 6 - 6 - 501);
    ExpectWellFormed(list.get());
}

TEST(ListRemove, HeadAndTail) {
    OwnedList list(0);
    for (const char *s : {"a", "b", "c", "d"}) {
        list.Insert(s);
    }
    EXPECT_STREQ(VLIBCListRemoveHead(list.get()), "a");
    EXPECT_STREQ(VLIBCListRemoveTail(list.get()), "d");
    EXPECT_EQ(Items(list.get()), (std::vector<std::string>{"b", "c"}));
}

TEST(ListRemove, RefusesNullEmptyListAndBadIndex) {
    OwnedList emptyList(0);
    OwnedList one(0);
    one.Insert("only");
    VLIBCStrList *empty = emptyList.get();
    const char *kSource = "list_remove";
    const char *none = nullptr;
    // Every remove variant records list_remove as its source, the head and tail forms included.
    ExpectRefused([&] { return VLIBCListRemove(nullptr, 0); }, none, kSource);
    ExpectRefused([&] { return VLIBCListRemove(empty, 0); }, none, kSource);
    ExpectRefused([&] { return VLIBCListRemove(one.get(), 1); }, none, kSource);
    ExpectRefused([&] { return VLIBCListRemove(one.get(), -1); }, none, kSource);
    ExpectRefused([&] { return VLIBCListRemoveHead(nullptr); }, none, kSource);
    ExpectRefused([&] { return VLIBCListRemoveTail(nullptr); }, none, kSource);
    ExpectRefused([&] { return VLIBCListRemoveHead(empty); }, none, kSource);
    ExpectRefused([&] { return VLIBCListRemoveTail(empty); }, none, kSource);
    EXPECT_EQ(one.get()->count, 1);
}

TEST(ListGet, RefusesIndexOutsideTheItems) {
    OwnedList list(0);
    list.Insert("a");
    // Index 1 equals the count of one item, so both indexes lie outside.
    for (const int index : {1, -1}) {
        VLIBCErrorSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCListGet(list.get(), index), nullptr);
        EXPECT_EQ(VLIBCErrorGet(), VLIBC_ERR_BAD_PARAMETER);
        EXPECT_STREQ(VLIBCErrorFileGet(), "list_get");
    }
    VLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCListGet(nullptr, 0), nullptr);
    EXPECT_EQ(VLIBCErrorGet(), VLIBC_ERR_BAD_PARAMETER);
}

TEST(ListReset, EmptiesInPlaceAndKeepsSizeAndMode) {
    OwnedList list(0, 1);
    for (int i = 0; i < 100; ++i) {
        list.Insert("entry-" + std::to_string(i));
    }
    const int size = list.get()->size;
    ASSERT_GT(size, 512);
    VLIBCListReset(list.get());
    EXPECT_EQ(list.get()->count, 0);
    EXPECT_EQ(list.get()->size, size);
    EXPECT_EQ(list.get()->mode, 1);
    EXPECT_EQ(list.get()->free_bytes, size - kHeader);
    EXPECT_EQ(list.get()->top, reinterpret_cast<char *>(list.get()) + size);
    ExpectWellFormed(list.get());
    // Mode 1 survives the reset: b then a are stored as a, b.
    list.Insert("b");
    list.Insert("a");
    EXPECT_EQ(Items(list.get()), (std::vector<std::string>{"a", "b"}));
    VLIBCListReset(nullptr);
}

TEST(ListFind, UnsortedListGivesTheLowestEqualIndex) {
    OwnedList list(0);
    for (const char *s : {"x", "dup", "y", "dup", ""}) {
        list.Insert(s);
    }
    // Of the two dup entries, at 1 and 3, the lower index is returned.
    EXPECT_EQ(VLIBCListFind(list.get(), "dup"), 1);
    EXPECT_EQ(VLIBCListFind(list.get(), "y"), 2);
    EXPECT_EQ(VLIBCListFind(list.get(), ""), 4);  // a stored empty string is an item
    VLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCListFind(list.get(), "DUP"), -1);
    // Not finding records no error, so -1 alone does not mean a bad call.
    EXPECT_EQ(VLIBCErrorGet(), 0u);  // not found records nothing
}

TEST(ListFind, RefusesNullArgumentsAndTheCaseInsensitiveMode) {
    OwnedList nocase(0, 16);
    nocase.Insert("a");
    OwnedList plain(0);
    // Mode 16 is refused even though "a" is stored.
    ExpectRefused([&] { return VLIBCListFind(nocase.get(), "a"); }, -1, "list_find");
    ExpectRefused([&] { return VLIBCListFind(nullptr, "a"); }, -1, "list_find");
    ExpectRefused([&] { return VLIBCListFind(plain.get(), nullptr); }, -1, "list_find");
}

TEST(ListSorted, ByteOrderModePlacesEachStringByBinarySearch) {
    OwnedList list(0, 1);
    // A sorted insert returns where the string landed: b at 0, a before it at 0, c after both at
    // 2.
    EXPECT_EQ(list.Insert("b"), 0);
    EXPECT_EQ(list.Insert("a"), 0);
    EXPECT_EQ(list.Insert("c"), 2);
    EXPECT_EQ(VLIBCListInsertAt(list.address(), 0, "d"), 3);  // the index is ignored
    EXPECT_EQ(Items(list.get()), (std::vector<std::string>{"a", "b", "c", "d"}));
    // Many strings across doublings, duplicates included, end up in strcmp order.
    std::vector<std::string> model{"a", "b", "c", "d"};
    unsigned seed = 12345;
    for (int i = 0; i < 300; ++i) {
        // A fixed seed and constants give the same 300 strings each run: k, a number below 97,
        // then up to four z, so duplicates are common.
        seed = seed * 1103515245 + 12345;
        const std::string s = "k" + std::to_string((seed >> 16) % 97) + std::string(i % 5, 'z');
        list.Insert(s);
        model.push_back(s);
    }
    // std::string ordering compares bytes as unsigned char, the same order strcmp gives for these
    // strings.
    std::sort(model.begin(), model.end());
    EXPECT_EQ(Items(list.get()), model);
    EXPECT_GT(list.get()->size, 4096);
    for (const char *s : {"a", "d", "k5", "k96zzzz"}) {
        const int index = VLIBCListFind(list.get(), s);
        // The expected index depends on whether the model holds the string, so the check holds for
        // any generated set.
        if (std::find(model.begin(), model.end(), s) == model.end()) {
            EXPECT_EQ(index, -1) << s;
        } else {
            ASSERT_GE(index, 0) << s;
            EXPECT_STREQ(VLIBCListGet(list.get(), index), s);
        }
    }
    // zzz sorts after every stored string, so the search ends past the last item.
    EXPECT_EQ(VLIBCListFind(list.get(), "zzz"), -1);
    ExpectWellFormed(list.get());
}

TEST(ListSorted, CaseInsensitiveModeUsesTheCollation) {
    OwnedList list(0, 16);
    EXPECT_EQ(list.Insert("b"), 0);
    EXPECT_EQ(list.Insert("A"), 0);
    EXPECT_EQ(list.Insert("c"), 2);
    EXPECT_EQ(list.Insert("B"), 1);       // in front of the equal item the search met
    EXPECT_EQ(list.Insert("\u00e0"), 1);  // after A in collation order, last in byte order
    // b; then A, b; then A, b, c; B before b gives A, B, b, c; then à at 1.
    EXPECT_EQ(Items(list.get()), (std::vector<std::string>{"A", "\u00e0", "B", "b", "c"}));
}

TEST(ListBinarySearch, ReturnsIndexOrComplementOfInsertionPoint) {
    OwnedList list(0, 1);
    for (const char *s : {"b", "d", "f"}) {
        list.Insert(s);
    }
    const int last = list.get()->count - 1;
    // Called with the highest index, the lowest index 0, the key and a flag; ~i means not found
    // with insertion point i, so e between d and f gives ~2, which is -3.
    EXPECT_EQ(VLIBCListBinarySearch(list.get(), last, 0, "d", 0), 1);
    EXPECT_EQ(VLIBCListBinarySearch(list.get(), last, 0, "a", 0), ~0);
    EXPECT_EQ(VLIBCListBinarySearch(list.get(), last, 0, "e", 0), ~2);
    EXPECT_EQ(VLIBCListBinarySearch(list.get(), last, 0, "g", 0), ~3);
    // A highest index of -1 is an empty range, giving ~0.
    EXPECT_EQ(VLIBCListBinarySearch(list.get(), -1, 0, "d", 0), -1);
    // Flag 1 matches D to d, as the case-insensitive mode does.
    EXPECT_EQ(VLIBCListBinarySearch(list.get(), last, 0, "D", 1), 1);
    // A failing comparison stops the search at the current lower bound.
    EXPECT_EQ(VLIBCListBinarySearch(list.get(), last, 0, "\xff", 1), ~0);
}

// One call: items to insert, separator, buffer size, expected return, buffer text and recorded
// code.
struct DumpCase {
    std::vector<std::string> items;
    const char *sep;
    int size;
    int result;
    const char *text;
    uint32_t code;
};

TEST(ListDump2Str, JoinsItemsWhileTheyFit) {
    // The return is the length written without the zero byte, which must fit too: ab--cd is 6 and
    // needs 7; with 6 only ab fits and the call fails but keeps it terminated; empty items still
    // get their separators.
    const DumpCase cases[] = {
        {{"ab", "cd"}, "--", 7, 6, "ab--cd", 0},
        {{"ab", "cd"}, "--", 6, -1, "ab", VLIBC_ERR_OUTPUT_TOO_LONG},
        {{"ab", "cd"}, "", 5, 4, "abcd", 0},
        {{"abc"}, ",", 3, -1, "", VLIBC_ERR_OUTPUT_TOO_LONG},
        {{}, ",", 1, 0, "", 0},
        {{"", "x", ""}, ",", 16, 3, ",x,", 0},
    };
    for (const auto &c : cases) {
        OwnedList list(0);
        for (const auto &item : c.items) {
            list.Insert(item);
        }
        // Filling with # shows any byte the call left unwritten before its zero byte.
        std::string buf(static_cast<size_t>(c.size), '#');
        VLIBCErrorSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCListDump2Str(list.get(), c.sep, buf.data(), c.size), c.result) << c.text;
        EXPECT_EQ(std::string(buf.c_str()), c.text);
        EXPECT_EQ(VLIBCErrorGet(), c.code);
    }
}

TEST(ListDump2Str, RefusesBadArguments) {
    OwnedList list(0);
    const VLIBCStrList *l = list.get();
    char buf[8];
    const char *kSource = "list_dump_2_str";
    // A null list, separator or buffer and a size of 0 or less are each refused.
    ExpectRefused([&] { return VLIBCListDump2Str(nullptr, ",", buf, 8); }, -1, kSource);
    ExpectRefused([&] { return VLIBCListDump2Str(l, nullptr, buf, 8); }, -1, kSource);
    ExpectRefused([&] { return VLIBCListDump2Str(l, ",", nullptr, 8); }, -1, kSource);
    ExpectRefused([&] { return VLIBCListDump2Str(l, ",", buf, 0); }, -1, kSource);
    ExpectRefused([&] { return VLIBCListDump2Str(l, ",", buf, -1); }, -1, kSource);
}

TEST(ListDump2Str, LogsBadArguments) {
    REQUIRE_ROOT();
    testsupport::ChildOptions options;
    options.syslog = true;
    // The child captures syslog, so the refused call must leave exactly one user error message
    // naming list_dump_2_str with the text Parameter error.
    const auto result = testsupport::RunInChild(
        [] {
            char buf[4];
            return VLIBCListDump2Str(nullptr, ",", buf, sizeof(buf)) == -1 ? 0 : 1;
        },
        options);
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(result.syslog.size(), 1u);
    EXPECT_EQ(result.syslog[0].priority, LOG_USER | LOG_ERR);
    EXPECT_TRUE(testsupport::IsSourceLineMessage(result.syslog[0].message, "list_dump_2_str",
                                                 "Parameter error"))
        << result.syslog[0].message;
}

}  // namespace
