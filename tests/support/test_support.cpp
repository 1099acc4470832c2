// Small helpers shared by the unit tests.
#include "test_support.h"

#include <ctype.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir() {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a
    // literal pointer.
    char tmpl[] = "/tmp/vexa-test-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only directories behind; give the owner access back first.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Each directory is made 0700 when the iterator reaches it, before increment descends into
        // it, so a directory left with mode 0000 is readable in time to be entered and emptied by
        // remove_all.
        if (it->is_directory(ec)) {
            chmod(it->path().c_str(), 0700);
        }
    }
    std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // When the file cannot be opened, the insertion fails and the result stays empty.
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    // E.g. "a\n\nb" gives {"a", "", "b"}, "a\n" gives {"a"}, and "" gives none; with no newline
    // left, substr takes the rest.
    while (pos < text.size()) {
        const size_t eol = text.find('\n', pos);
        lines.push_back(text.substr(pos, eol - pos));
        pos = eol == std::string::npos ? text.size() : eol + 1;
    }
    return lines;
}

void WriteFile(const std::string &path, const std::string &content, mode_t mode) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) {
            throw std::runtime_error("cannot write " + path);
        }
        out << content;
    }
    chmod(path.c_str(), mode);
}

bool Exists(const std::string &path) {
    struct stat st;
    // lstat, so a dangling symlink counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

bool WaitForPath(const std::string &path, const std::function<bool()> &stop) {
    // 500 tries of 10 ms make the 5 s limit; stat follows symlinks, unlike Exists.
    for (int i = 0; i < 500; ++i) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0) {
            return true;
        }
        if (stop && stop()) {
            return false;
        }
        usleep(10000);
    }
    return false;
}

int Shell(const std::string &command) {
    // system returns -1 when no shell could be started; otherwise the status needs WIFEXITED and
    // WEXITSTATUS.
    return system(command.c_str());
}

bool HaveRoot() {
    return geteuid() == 0;
}

bool InCi() {
    const char *ci = getenv("CI");
    return ci != nullptr && strcmp(ci, "true") == 0;
}

SyslogLine ParseSyslogDatagram(const std::string &raw) {
    SyslogLine line;
    size_t pos = 0;
    // Without a leading "<n>", priority stays -1 and parsing starts at the first byte.
    if (!raw.empty() && raw[0] == '<') {
        const size_t close = raw.find('>');
        if (close != std::string::npos) {
            line.priority = atoi(raw.substr(1, close - 1).c_str());
            pos = close + 1;
        }
    }
    // "Mmm dd hh:mm:ss " precedes the tag.
    if (raw.size() >= pos + 16 && raw[pos + 15] == ' ') {
        pos += 16;
    }
    const size_t colon = raw.find(": ", pos);
    // Without ": " the tag stays empty and the whole rest is the message.
    if (colon == std::string::npos) {
        line.message = raw.substr(pos);
        return line;
    }
    line.tag = raw.substr(pos, colon - pos);
    line.message = raw.substr(colon + 2);
    return line;
}

std::string LineNumbersAsN(const std::string &message) {
    std::string out;
    for (size_t i = 0; i < message.size(); ++i) {
        out += message[i];
        // A '(' counts only after a letter, digit or '_'; e.g. "cfg.c:123 load(45): x (7)" becomes
        // "cfg.c:N load(N): x (7)".
        const bool afterName =
            i > 0 && (isalnum(static_cast<unsigned char>(message[i - 1])) || message[i - 1] == '_');
        if ((message[i] == ':' || (message[i] == '(' && afterName)) && i + 1 < message.size() &&
            isdigit(static_cast<unsigned char>(message[i + 1]))) {
            out += 'N';
            while (i + 1 < message.size() && isdigit(static_cast<unsigned char>(message[i + 1]))) {
                ++i;
            }
        }
    }
    return out;
}

std::string KeyValueText(const std::map<std::string, std::string> &fields) {
    std::string text;
    for (const auto &[key, value] : fields) {
        // Values are written as they are, without escaping quotes or newlines.
        text += key + "=\"" + value + "\"\n";
    }
    return text;
}

std::string PaddedPath(const std::string &head, const std::string &leaf, size_t length) {
    // E.g. head "/tmp", leaf "/f" and length 9 leave room 3: the odd one adds "/", then one "./",
    // giving "/tmp/.//f"; when length is too short, room is 0 and the result is longer than asked.
    size_t room = length > head.size() + leaf.size() ? length - head.size() - leaf.size() : 0;
    std::string path = head;
    if (room % 2 != 0) {
        path += "/";
        --room;
    }
    for (; room > 0; room -= 2) {
        path += "./";
    }
    return path + leaf;
}

std::string BinDir() {
    return BUILD_BIN_DIR;
}

}  // namespace testsupport
