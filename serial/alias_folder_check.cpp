// Whether root may follow the port aliases in a folder: only when nobody but root controls it.
#include "serial/port_alias.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

AliasFolderTrust CheckAliasFolder(const std::string& folder)
{
    AliasFolderTrust result;
    // The nearest folder of the path that exists, as it resolves.
    std::string existing = folder;
    while (existing.size() > 1 && existing.back() == '/') {
        existing.pop_back();
    }
    char resolved[PATH_MAX];
    while (realpath(existing.c_str(), resolved) == nullptr) {
        const size_t slash = existing.find_last_of('/');
        if ((errno != ENOENT && errno != ENOTDIR) || slash == std::string::npos) {
            result.trusted = false;
            result.why = AliasFolderTrust::Unchecked;
            result.folder = existing;
            return result;
        }
        existing = slash == 0 ? std::string("/") : existing.substr(0, slash);
    }
    // From the top down, so that the folder named is the first that gives the control away.
    const std::string path(resolved);
    for (size_t end = 1;; ++end) {
        end = std::min(path.find('/', end), path.size());
        const std::string at = path.substr(0, end);
        struct stat info {
        };
        if (stat(at.c_str(), &info) != 0) {
            result.why = AliasFolderTrust::Unchecked;
        } else if (info.st_uid != 0) {
            result.why = AliasFolderTrust::Owner;
            result.owner = info.st_uid;
        } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
                   !(S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0)) {
            result.why = AliasFolderTrust::OthersMayWrite;
        }
        if (result.why != AliasFolderTrust::Trusted) {
            result.trusted = false;
            result.folder = at;
            return result;
        }
        if (end >= path.size()) {
            return result;
        }
    }
}
