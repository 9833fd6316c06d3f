#include "tools/system_files.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The kernel hands out at most a page of a /sys attribute.
constexpr size_t SmallFileBytes = 4096;

} // namespace

int ReplaceLink(const std::string& link, const std::string& target)
{
    struct stat existing {
    };
    if (lstat(link.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode))
        return EEXIST;

    const size_t slash = link.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    const std::string fresh =
        link.substr(0, base) + "." + link.substr(base) + ".new-" + std::to_string(getpid());
    unlink(fresh.c_str());
    if (symlink(target.c_str(), fresh.c_str()) != 0)
        return errno;
    if (rename(fresh.c_str(), link.c_str()) != 0) {
        const int why = errno;
        unlink(fresh.c_str());
        return why;
    }
    return 0;
}

std::string LinkText(const std::string& link)
{
    char text[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), text, sizeof text);
    // A text that fills the buffer may have been cut: no path is that long.
    if (length < 0 || static_cast<size_t>(length) >= sizeof text)
        return std::string();
    return std::string(text, static_cast<size_t>(length));
}

std::string SmallFileText(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    std::string text;
    struct stat info {
    };
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        text.resize(SmallFileBytes);
        size_t have = 0;
        // /sys and /proc may hand out a file in several reads.
        while (have < text.size()) {
            const ssize_t got = read(fd, &text[have], text.size() - have);
            if (got <= 0)
                break;
            have += static_cast<size_t>(got);
        }
        text.resize(have);
    }
    close(fd);
    return text;
}

std::string FirstLine(const std::string& path)
{
    const std::string text = SmallFileText(path);
    return text.substr(0, text.find('\n'));
}
