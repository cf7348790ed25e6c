#include "platform/posix/settings_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/posix/settings_file.h"

namespace tavolune::posix {
namespace {

std::string reason(int error) {
    return std::generic_category().message(error);
}

std::string home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir == '/') {
        return entry->pw_dir;
    }
    return {};
}

// Creates `folder` and its missing parents; returns 0 or the errno of the step that failed.
int make_folders(const std::string& folder) {
    struct stat info {};
    if (folder.empty() || stat(folder.c_str(), &info) == 0) {
        return folder.empty() || S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    }
    const std::size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        if (const int error = make_folders(folder.substr(0, slash))) return error;
    }
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    return 0;
}

std::string parent_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A name typed into the dialog takes a few kilobytes at most. A larger file is not read at all:
// laying out and drawing megabytes of greeting would keep the saver from ending on a key.
constexpr std::size_t k_largest_file = std::size_t{1} << 20;

// Reads the whole file: 0 and its bytes, or the errno of the failure (EFBIG past k_largest_file).
int read_all(const std::string& path, std::string& bytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            close(fd);
            return error;
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > k_largest_file) {
            close(fd);
            return EFBIG;
        }
    }
    close(fd);
    return 0;
}

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return errno;
        if (put == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return 0;
}

}  // namespace

std::string settings_path(std::string_view application) {
    std::string base;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
        base = config;
    } else {
        const std::string home = home_folder();
        if (home.empty()) return {};
        base = home + "/.config";
    }
    std::string folder(application);
    for (char& c : folder) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return base + "/" + folder + "/settings.ini";
}

std::string read_setting_from(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view fallback) {
    std::string bytes;
    if (path.empty() || read_all(path, bytes) != 0) return std::string(fallback);
    const std::optional<std::string> value = SettingsFile::parse(bytes).get(section, key);
    return value ? valid_utf8(*value) : std::string(fallback);
}

WriteError write_setting_to(const std::string& path, std::string_view section, std::string_view key,
                            std::string_view value) {
    if (path.empty()) return "cannot write the settings: no home folder is known (HOME is not set)";
    if (const int error = make_folders(parent_of(path))) {
        return "cannot write " + path + ": cannot create its folder: " + reason(error);
    }
    std::string bytes;
    if (const int error = read_all(path, bytes); error == EFBIG) {
        return "cannot read " + path + " to keep its other entries: it is larger than 1 MiB, " +
               "more than a settings file holds; move it away to store a new name";
    } else if (error != 0 && error != ENOENT) {
        // Writing now would lose the file's other entries.
        return "cannot read " + path + " to keep its other entries: " + reason(error);
    } else if (error == 0 && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        // The rename below would replace a file its owner made read-only: honour the file's mode.
        return "cannot write " + path + ": the file is read-only (" + reason(errno) + ")";
    }
    SettingsFile file = SettingsFile::parse(bytes);
    file.set(section, key, value);
    const std::string text = file.serialise();
    if (text.size() > k_largest_file) {
        // It could not be read back: the stored name would be lost.
        return "cannot write " + path + ": the name is too long to store (over 1 MiB)";
    }
    return replace_file(path, text);
}

WriteError replace_file(const std::string& path, std::string_view bytes) {
    // mkstemp creates the file with O_EXCL: a name planted beforehand, a symlink included, is never
    // opened, and the mode is 0600.
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return "cannot write " + path + ": " + reason(errno);
    int error = write_all(fd, bytes);
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        unlink(temp.c_str());
        return "cannot write " + path + ": " + reason(error);
    }
    // The rename itself reaches the disk with the folder's entry.
    const int folder = open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return std::nullopt;
}

}  // namespace tavolune::posix
