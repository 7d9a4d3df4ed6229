/*
 * Keeps each property as a small file named after its key, so that any process using the same
 * device root sees the same values. A write goes to a temporary file that is then renamed over the
 * old one, which means a reader finds either the old value or the new one. The typed getters all
 * go through property_get and fall back to their default when the text does not parse. The boot
 * function empties the main directory and leaves the persist subdirectory alone.
 */
#include <cutils/properties.h>
#include <property_store.h>

#include "device_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kPersistPrefix = "persist.";

// The key becomes a file name, so slashes, a leading dot and ".." are refused. This also keeps
// keys apart from the ".tmp." files, which start with a dot.
bool valid_key(const char* key) {
    if (key == nullptr || key[0] == '\0' || key[0] == '.') return false;
    size_t len = std::strlen(key);
    if (len > 255) return false;
    for (size_t i = 0; i < len; ++i) {
        char c = key[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-' || c == '@' || c == ':';
        if (!ok) return false;
    }
    return std::strstr(key, "..") == nullptr;
}

std::string store_dir(const char* key) {
    std::string dir = platform::device_path("/data/property");
    // Only the directory changes; the file name keeps the whole key, "persist." included.
    if (std::strncmp(key, kPersistPrefix, std::strlen(kPersistPrefix)) == 0) dir += "/persist";
    return dir;
}

// Errors are ignored here because a missing directory makes the caller's next open fail. For
// "/a/b" it makes "/a", then "/a/b".
void make_dirs(const std::string& dir) {
    // Create each component in turn; existing ones are fine.
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/') {
            std::string part = dir.substr(0, pos);
            if (!part.empty()) ::mkdir(part.c_str(), 0755);
        }
    }
}

}  // namespace

extern "C" {

int property_get(const char* key, char* value, const char* default_value) {
    if (value == nullptr) return 0;
    value[0] = '\0';
    int len = 0;
    bool found = false;
    if (valid_key(key)) {
        std::string path = store_dir(key) + "/" + key;
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            // Leaves one byte for the terminator, since read adds none.
            ssize_t n = ::read(fd, value, PROPERTY_VALUE_MAX - 1);
            ::close(fd);
            if (n >= 0) {
                value[n] = '\0';
                len = static_cast<int>(n);
                found = true;
            }
        }
    }
    // An empty value counts as unset, as on the phone.
    if ((!found || len == 0) && default_value != nullptr) {
        // strncpy adds no terminator when it fills the count, hence the next line.
        std::strncpy(value, default_value, PROPERTY_VALUE_MAX - 1);
        value[PROPERTY_VALUE_MAX - 1] = '\0';
        len = static_cast<int>(std::strlen(value));
    }
    return len;
}

int property_set(const char* key, const char* value) {
    if (!valid_key(key)) return -1;
    if (value == nullptr) value = "";
    size_t len = std::strlen(value);
    if (len >= PROPERTY_VALUE_MAX) return -1;
    std::string dir = store_dir(key);
    make_dirs(dir);
    static std::atomic<unsigned> counter{0};
    // Process id and counter keep concurrent writers on separate files. It sits in the target
    // directory because rename cannot cross file systems.
    std::string tmp = dir + "/.tmp." + std::to_string(::getpid()) + "." +
                      std::to_string(counter.fetch_add(1)) + "." + key;
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return -1;
    bool ok = ::write(fd, value, len) == static_cast<ssize_t>(len);
    // The close comes first in the expression so that it runs even after a failed write.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), (dir + "/" + key).c_str()) != 0) {
        ::unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

int8_t property_get_bool(const char* key, int8_t default_value) {
    char v[PROPERTY_VALUE_MAX];
    if (property_get(key, v, nullptr) == 0) return default_value;
    if (!std::strcmp(v, "1") || !std::strcmp(v, "y") || !std::strcmp(v, "yes") ||
        !std::strcmp(v, "on") || !std::strcmp(v, "true"))
        return 1;
    if (!std::strcmp(v, "0") || !std::strcmp(v, "n") || !std::strcmp(v, "no") ||
        !std::strcmp(v, "off") || !std::strcmp(v, "false"))
        return 0;
    return default_value;
}

int64_t property_get_int64(const char* key, int64_t default_value) {
    char v[PROPERTY_VALUE_MAX];
    if (property_get(key, v, nullptr) == 0) return default_value;
    errno = 0;
    char* end = nullptr;
    // Base 0 takes the base from the prefix: "0x10" gives 16 and "010" gives 8.
    long long r = std::strtoll(v, &end, 0);
    // Refuses overflow, text without digits and trailing characters such as "12ms".
    if (errno != 0 || end == v || *end != '\0') return default_value;
    return r;
}

int32_t property_get_int32(const char* key, int32_t default_value) {
    int64_t r = property_get_int64(key, default_value);
    // Out of range gives the default, not a clipped number.
    if (r < INT32_MIN || r > INT32_MAX) return default_value;
    return static_cast<int32_t>(r);
}

int property_store_boot(void) {
    std::string dir = platform::device_path("/data/property");
    make_dirs(dir + "/persist");
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return -1;
    int rc = 0;
    while (struct dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0 ||
            std::strcmp(e->d_name, "persist") == 0)
            continue;
        // A failed removal is remembered but does not stop the loop, so the remaining files still
        // go.
        if (::unlinkat(::dirfd(d), e->d_name, 0) != 0) rc = -1;
    }
    ::closedir(d);
    return rc;
}

}  // extern "C"
