// A FUSE file system for the tests that stands in for a network file system whose server stopped
// answering: one file, "f", whose attributes, once the stall is on, are answered only when the
// stall is released, as a hung NFS or sshfs mount answers nothing.
//
//   stalling_fs MOUNTPOINT
//
// Runs in the foreground. Reads its orders from standard input, one byte each: 's' stalls, 'r'
// releases; the end of standard input releases too. Writes "ready" to standard output once it is
// mounted, "stalling" once it has taken an order to stall, and "stalled" each time a request for
// the attributes of "f" starts waiting. A stall ends by itself after a minute, so that a test that
// never releases it still ends. SIGTERM unmounts and ends it.
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{

std::mutex guard;
std::condition_variable released;
bool stalled = false;

constexpr char Content[] = "a file on a file system that stops answering\n";

void Say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

void TakeOrders()
{
    for (char order = 0; read(STDIN_FILENO, &order, 1) == 1;) {
        const std::lock_guard<std::mutex> lock(guard);
        stalled = order == 's';
        released.notify_all();
        if (stalled) {
            // The test waits for this before it looks at "f": a look that came before the order
            // was taken would be answered at once, and the stall would never be seen to begin.
            Say("stalling");
        }
    }
    const std::lock_guard<std::mutex> lock(guard);
    stalled = false;
    released.notify_all();
}

void* Init(fuse_conn_info*, fuse_config* config)
{
    // Nothing cached: every look at "f" through its path reaches this process.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    // The function's address: a reference to a Thumb function (armhf), whose address is odd,
    // is misaligned to the undefined-behaviour check.
    std::thread(&TakeOrders).detach();
    Say("ready");
    return nullptr;
}

int GetAttributes(const char* path, struct stat* info, fuse_file_info*)
{
    std::memset(info, 0, sizeof *info);
    if (std::strcmp(path, "/") == 0) {
        info->st_mode = S_IFDIR | 0755;
        info->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, "/f") != 0) {
        return -ENOENT;
    }
    {
        std::unique_lock<std::mutex> lock(guard);
        if (stalled) {
            Say("stalled");
            released.wait_for(lock, std::chrono::minutes(1), [] { return !stalled; });
        }
    }
    info->st_mode = S_IFREG | 0644;
    info->st_nlink = 1;
    info->st_size = sizeof Content - 1;
    return 0;
}

int ReadFolder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
               fuse_readdir_flags)
{
    if (std::strcmp(path, "/") != 0) {
        return -ENOENT;
    }
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "f", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int Open(const char* path, fuse_file_info*)
{
    return std::strcmp(path, "/f") == 0 ? 0 : -ENOENT;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info*)
{
    const size_t length = sizeof Content - 1;
    if (offset < 0 || static_cast<size_t>(offset) >= length) {
        return 0;
    }
    const size_t count = std::min(size, length - static_cast<size_t>(offset));
    std::memcpy(buffer, Content + offset, count);
    return static_cast<int>(count);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MOUNTPOINT\n", argv[0]);
        return 2;
    }
    fuse_operations operations{};
    operations.init = Init;
    operations.getattr = GetAttributes;
    operations.readdir = ReadFolder;
    operations.open = Open;
    operations.read = Read;
    char name[] = "stalling_fs";
    char foreground[] = "-f";
    // A few threads are plenty, and an explicit number keeps libfuse from warning about its own
    // default.
    char option[] = "-o";
    char threads[] = "max_threads=4";
    char* arguments[] = {name, foreground, option, threads, argv[1], nullptr};
    return fuse_main(5, arguments, &operations, nullptr);
}
