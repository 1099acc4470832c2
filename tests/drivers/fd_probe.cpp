// Test driver: stands in for a program that the libraries start and prints every descriptor it
// was started with, one "<number> <target>" line each, in increasing order.
#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <string>

int main() {
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        perror("fd-probe: /proc/self/fd");
        return 1;
    }
    std::map<int, std::string> open;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const int fd = atoi(entry->d_name);
        if (fd == dirfd(dir)) {
            continue;  // the probe's own listing
        }
        char target[PATH_MAX] = "";
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t len = readlink(link.c_str(), target, sizeof(target) - 1);
        target[len > 0 ? len : 0] = '\0';
        open[fd] = target;
    }
    closedir(dir);
    for (const auto &[fd, target] : open) {
        printf("%d %s\n", fd, target.c_str());
    }
    return 0;
}
