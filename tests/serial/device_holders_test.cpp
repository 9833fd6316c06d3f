// Finding the programs that hold a device: in a made-up process table, where every case is laid
// out by hand, and in the real one.
#include "serial/device_holders.h"
#include "tests/serial/pty_rig.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

// Beside DeviceHolder, where the comparisons of GoogleTest look for them.
static bool operator==(const DeviceHolder& a, const DeviceHolder& b)
{
    return a.pid == b.pid && a.program == b.program;
}

static void PrintTo(const DeviceHolder& holder, std::ostream* os)
{
    *os << holder.pid << " " << holder.program;
}

namespace
{

// A folder laid out as /proc is: PID/fd/N links and PID/comm files. A thread's table is laid out
// the same way under PID/task/TID, which every method takes in place of a PID.
class ProcTable
{
  public:
    const std::string& Root() const { return dir_.Path(); }

    void Process(const std::string& pid, const char* comm) const
    {
        std::filesystem::create_directories(Root() + "/" + pid + "/fd");
        if (comm != nullptr) {
            std::ofstream(Root() + "/" + pid + "/comm") << comm;
        }
    }
    void Descriptor(const std::string& pid, int fd, const std::string& target) const
    {
        std::filesystem::create_symlink(target, Root() + "/" + pid + "/fd/" + std::to_string(fd));
    }
    // The descriptor's fdinfo, with its open flags in octal as the kernel writes them.
    void Flags(const std::string& pid, int fd, const char* octal) const
    {
        std::filesystem::create_directories(Root() + "/" + pid + "/fdinfo");
        std::ofstream(Root() + "/" + pid + "/fdinfo/" + std::to_string(fd))
            << "pos:\t0\nflags:\t" << octal << "\nmnt_id:\t25\nino:\t3\n";
    }

  private:
    TempDir dir_;
};

TEST(DeviceHoldersTest, FindsEveryProcessWithADescriptorOfTheDevice)
{
    Pty pty;
    const std::string device = pty.Path();
    CharacterDevice number;
    ASSERT_TRUE(CharacterDeviceAt(device, &number));

    ProcTable proc;
    proc.Process("100", "minicom\n");
    proc.Descriptor("100", 0, "/dev/null");
    proc.Descriptor("100", 3, device);
    proc.Descriptor("100", 4, device); // one entry per process, however many descriptors
    // Other objects: another character device, a socket, a pipe, a regular file.
    proc.Process("200", "bash\n");
    proc.Descriptor("200", 0, "/dev/null");
    proc.Descriptor("200", 1, "socket:[4242]");
    proc.Descriptor("200", 2, "pipe:[17]");
    proc.Descriptor("200", 5, proc.Root() + "/200/comm");
    // The caller's own descriptor is left out, but not another descriptor of the caller's.
    proc.Process("300", "sensor433\n");
    proc.Descriptor("300", 7, device);
    proc.Process("301", "sensor433\n");
    proc.Descriptor("301", 7, device);
    proc.Descriptor("301", 8, device);
    // The same descriptor number in another process is another open.
    proc.Process("400", "cat\n");
    proc.Descriptor("400", 7, device);
    // Whose name cannot be read.
    proc.Process("500", nullptr);
    proc.Descriptor("500", 1, device);
    // Open flags: O_PATH (010000000) only names the device; read and write flags hold it.
    proc.Process("600", "stat\n");
    proc.Descriptor("600", 3, device);
    proc.Flags("600", 3, "012100000");
    proc.Process("601", "screen\n");
    proc.Descriptor("601", 3, device);
    proc.Flags("601", 3, "0104002");
    // Not processes: a link to a process's folder (as "self" is), other folders, a stray file.
    std::filesystem::create_directory_symlink(proc.Root() + "/100", proc.Root() + "/self");
    std::filesystem::create_directories(proc.Root() + "/0123/fd");
    proc.Descriptor("0123", 3, device);
    std::filesystem::create_directories(proc.Root() + "/net");
    std::ofstream(proc.Root() + "/42") << "not a folder";

    const DeviceHolders mine = FindDeviceHolders(proc.Root(), number, {300, 7});
    EXPECT_EQ(mine.holders,
              (std::vector<DeviceHolder>{
                  {100, "minicom"}, {301, "sensor433"}, {400, "cat"}, {500, ""}, {601, "screen"}}));
    EXPECT_EQ(mine.unseen, 0);
    ASSERT_EQ(mine.holders.size(), 5u);
    // The descriptor found is kept, to be asked first next time.
    EXPECT_EQ(mine.holders[2].fd, 7);
    EXPECT_EQ(mine.holders[3].fd, 1);

    const DeviceHolders all = FindDeviceHolders(proc.Root(), number);
    ASSERT_EQ(all.holders.size(), 6u);
    EXPECT_EQ(all.holders[1], (DeviceHolder{300, "sensor433"}));

    CharacterDevice null;
    ASSERT_TRUE(CharacterDeviceAt("/dev/null", &null));
    EXPECT_EQ(FindDeviceHolders(proc.Root(), null).holders,
              (std::vector<DeviceHolder>{{100, "minicom"}, {200, "bash"}}));

    EXPECT_TRUE(FindDeviceHolders(proc.Root() + "/missing", number).holders.empty());
}

// The tables of threads: one that took its own, and those left when the main thread ended. The
// proc folder here is not this process's, so kcmp is not asked and each thread's table is read
// (up to four threads of a process besides the main one).
TEST(DeviceHoldersTest, FindsHoldersInTheTablesOfThreads)
{
    Pty pty;
    const std::string device = pty.Path();
    CharacterDevice number;
    ASSERT_TRUE(CharacterDeviceAt(device, &number));

    ProcTable proc;
    // The main thread holds other files; a thread holds the device in a table of its own. The
    // program is the process's, not the thread's name.
    proc.Process("700", "worker\n");
    proc.Descriptor("700", 5, "/dev/null");
    proc.Process("700/task/700", "worker\n");
    proc.Process("700/task/702", "reader\n");
    proc.Descriptor("700/task/702", 5, device);
    // A main thread that ended has an empty table; the one thread left holds the device.
    proc.Process("710", "daemon\n");
    proc.Process("710/task/710", "daemon\n");
    proc.Process("710/task/712", "daemon\n");
    proc.Descriptor("710/task/712", 3, device);
    // Both the main table and a thread's hold it: one entry, from the main table.
    proc.Process("720", "twice\n");
    proc.Descriptor("720", 4, device);
    proc.Process("720/task/720", "twice\n");
    proc.Process("720/task/721", "twice\n");
    proc.Descriptor("720/task/721", 6, device);
    // A thread's flags are in its own fdinfo: O_PATH there, whatever the main table's 3 is.
    proc.Process("730", "stat\n");
    proc.Descriptor("730", 3, "/dev/null");
    proc.Flags("730", 3, "02");
    proc.Process("730/task/730", nullptr);
    proc.Process("730/task/731", nullptr);
    proc.Descriptor("730/task/731", 3, device);
    proc.Flags("730/task/731", 3, "012100000");
    // Not threads: names that are not thread ids.
    proc.Process("740", "odd\n");
    proc.Process("740/task/0741", nullptr);
    proc.Descriptor("740/task/0741", 3, device);
    proc.Process("740/task/self", nullptr);
    proc.Descriptor("740/task/self", 3, device);

    const DeviceHolders found = FindDeviceHolders(proc.Root(), number);
    EXPECT_EQ(found.holders,
              (std::vector<DeviceHolder>{{700, "worker"}, {710, "daemon"}, {720, "twice"}}));
    EXPECT_EQ(found.unseen, 0);
    ASSERT_EQ(found.holders.size(), 3u);
    EXPECT_EQ(found.holders[0].tid, 702);
    EXPECT_EQ(found.holders[0].fd, 5);
    EXPECT_EQ(found.holders[1].tid, 712);
    EXPECT_EQ(found.holders[1].fd, 3);
    EXPECT_EQ(found.holders[2].tid, 0);
    EXPECT_EQ(found.holders[2].fd, 4);

    // The caller's own descriptor is one of its main table; the same number in a thread's table
    // of its own is another descriptor, which would keep the device open after the caller's.
    const DeviceHolders own = FindDeviceHolders(proc.Root(), number, {720, 4});
    ASSERT_EQ(own.holders.size(), 3u);
    EXPECT_EQ(own.holders[2].tid, 721);
    EXPECT_EQ(own.holders[2].fd, 6);
    EXPECT_EQ(FindDeviceHolders(proc.Root(), number, {710, 3}).holders.size(), 3u);

    // Asked again, each in the table it was found in.
    for (const DeviceHolder& holder : found.holders) {
        SCOPED_TRACE(holder.pid);
        EXPECT_TRUE(DescriptorHolds(proc.Root(), holder, number));
        DeviceHolder elsewhere = holder;
        elsewhere.tid = holder.tid == 0 ? 721 : 0;
        EXPECT_FALSE(DescriptorHolds(proc.Root(), elsewhere, number));
    }
}

// A process whose tables are all closed to the caller is unseen once, however many threads it
// has; one whose closed main table leaves a thread's table readable can still be found.
TEST(DeviceHoldersTest, ThreadsThatCannotBeLookedAtAreCountedOnce)
{
    if (geteuid() == 0) {
        GTEST_SKIP() << "root may look at every process";
    }
    CharacterDevice null;
    ASSERT_TRUE(CharacterDeviceAt("/dev/null", &null));
    ProcTable proc;
    const std::vector<std::string> closed = {"800", "800/task/801", "800/task/802", "810",
                                             "820/task/821"};
    for (const char* pid : {"800", "810", "820"}) {
        proc.Process(pid, "other\n");
        proc.Process(std::string(pid) + "/task/" + pid, nullptr);
    }
    proc.Process("800/task/801", nullptr);
    proc.Process("800/task/802", nullptr);
    proc.Process("810/task/811", nullptr);
    proc.Descriptor("810/task/811", 3, "/dev/null");
    proc.Process("820/task/821", nullptr);
    proc.Descriptor("820/task/821", 3, "/dev/null");
    for (const std::string& table : closed) {
        std::filesystem::permissions(proc.Root() + "/" + table + "/fd",
                                     std::filesystem::perms::none);
    }
    const DeviceHolders found = FindDeviceHolders(proc.Root(), null);
    for (const std::string& table : closed) {
        std::filesystem::permissions(proc.Root() + "/" + table + "/fd",
                                     std::filesystem::perms::owner_all);
    }
    EXPECT_EQ(found.holders, (std::vector<DeviceHolder>{{810, "other"}}));
    EXPECT_EQ(found.unseen, 2);
}

// Root may look at every process; anyone else is kept out of other users' descriptors, and the
// count says how much went unseen.
TEST(DeviceHoldersTest, ProcessesThatCannotBeLookedAtAreCountedUnseen)
{
    if (geteuid() == 0) {
        GTEST_SKIP() << "root may look at every process";
    }
    ProcTable proc;
    proc.Process("100", "minicom\n");
    proc.Descriptor("100", 3, "/dev/null");
    proc.Process("200", "other\n");
    proc.Descriptor("200", 3, "/dev/null");
    std::filesystem::permissions(proc.Root() + "/200/fd", std::filesystem::perms::none);

    CharacterDevice null;
    ASSERT_TRUE(CharacterDeviceAt("/dev/null", &null));
    const DeviceHolders found = FindDeviceHolders(proc.Root(), null);
    std::filesystem::permissions(proc.Root() + "/200/fd", std::filesystem::perms::owner_all);
    EXPECT_EQ(found.holders, (std::vector<DeviceHolder>{{100, "minicom"}}));
    EXPECT_EQ(found.unseen, 1);
}

TEST(DeviceHoldersTest, SeesThisProcessInTheRealTable)
{
    Pty pty;
    CharacterDevice number;
    ASSERT_TRUE(CharacterDeviceAt(pty.Path(), &number));
    EXPECT_TRUE(FindDeviceHolders("/proc", number).holders.empty());

    const int fd = open(pty.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string comm;
    std::getline(std::ifstream("/proc/self/comm"), comm);
    const DeviceHolders found = FindDeviceHolders("/proc", number);
    EXPECT_EQ(found.holders, (std::vector<DeviceHolder>{{getpid(), comm}}));
    EXPECT_EQ(found.holders.at(0).fd, fd);
    EXPECT_TRUE(FindDeviceHolders("/proc", number, {getpid(), fd}).holders.empty());
    close(fd);
}

// The one descriptor that an earlier look found, asked again by the same rules.
TEST(DeviceHoldersTest, AsksOneDescriptorAgain)
{
    Pty pty;
    CharacterDevice device;
    ASSERT_TRUE(CharacterDeviceAt(pty.Path(), &device));
    const int plain = open(pty.Path().c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    const int pathOnly = open(pty.Path().c_str(), O_PATH | O_CLOEXEC);
    const int other = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(plain, 0);
    ASSERT_GE(pathOnly, 0);
    ASSERT_GE(other, 0);

    EXPECT_TRUE(DescriptorHolds("/proc", {getpid(), "", plain}, device));
    EXPECT_FALSE(DescriptorHolds("/proc", {getpid(), "", pathOnly}, device));
    EXPECT_FALSE(DescriptorHolds("/proc", {getpid(), "", other}, device));
    close(plain);
    EXPECT_FALSE(DescriptorHolds("/proc", {getpid(), "", plain}, device));
    close(pathOnly);
    close(other);
}

// A device is the same however it is reached: a node made elsewhere leads to the same driver, and
// a program holding it through that node holds the device.
TEST(DeviceHoldersTest, FindsAHolderThroughANodeMadeElsewhere)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root may make a device node";
    }
    // /dev/full: a device that hardly any program keeps open.
    struct stat full {
    };
    ASSERT_EQ(stat("/dev/full", &full), 0);
    TempDir dir;
    const std::string node = dir.Path() + "/full";
    ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0600, full.st_rdev), 0);
    const int fd = open(node.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);

    CharacterDevice device;
    ASSERT_TRUE(CharacterDeviceAt("/dev/full", &device));
    EXPECT_FALSE(device.perInstance);
    bool found = false;
    for (const DeviceHolder& holder : FindDeviceHolders("/proc", device).holders) {
        found = found || (holder.pid == getpid() && holder.fd == fd);
    }
    EXPECT_TRUE(found);
    close(fd);
}

TEST(DeviceHoldersTest, OnlyCharacterDevicesAreDevices)
{
    TempDir dir;
    const std::string file = dir.Path() + "/file";
    std::ofstream(file) << "x";
    std::filesystem::create_symlink("/dev/null", dir.Path() + "/null");

    CharacterDevice device;
    device.number = 7;
    EXPECT_FALSE(CharacterDeviceAt(file, &device));
    EXPECT_FALSE(CharacterDeviceAt(dir.Path(), &device));
    EXPECT_FALSE(CharacterDeviceAt(dir.Path() + "/missing", &device));
    EXPECT_EQ(device.number, 7u);

    struct stat null {
    };
    ASSERT_EQ(stat("/dev/null", &null), 0);
    EXPECT_TRUE(CharacterDeviceAt(dir.Path() + "/null", &device));
    EXPECT_EQ(device.number, null.st_rdev);
    EXPECT_FALSE(device.perInstance);

    // A pseudo-terminal is known by its devpts instance as well.
    Pty pty;
    struct stat terminal {
    };
    ASSERT_EQ(stat(pty.Path().c_str(), &terminal), 0);
    ASSERT_TRUE(CharacterDeviceAt(pty.Path(), &device));
    EXPECT_EQ(device.number, terminal.st_rdev);
    EXPECT_TRUE(device.perInstance);
    EXPECT_EQ(device.instance, terminal.st_dev);
}

} // namespace
