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

// A folder laid out as /proc is: PID/fd/N links and PID/comm files.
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

  private:
    TempDir dir_;
};

TEST(DeviceHoldersTest, FindsEveryProcessWithADescriptorOfTheDevice)
{
    Pty pty;
    const std::string device = pty.Path();
    dev_t number = 0;
    ASSERT_TRUE(CharacterDeviceNumber(device, &number));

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
    // Not processes: a link to a process's folder (as "self" is), other folders, a stray file.
    std::filesystem::create_directory_symlink(proc.Root() + "/100", proc.Root() + "/self");
    std::filesystem::create_directories(proc.Root() + "/0123/fd");
    proc.Descriptor("0123", 3, device);
    std::filesystem::create_directories(proc.Root() + "/net");
    std::ofstream(proc.Root() + "/42") << "not a folder";

    const DeviceHolders mine = FindDeviceHolders(proc.Root(), number, {300, 7});
    EXPECT_EQ(mine.holders, (std::vector<DeviceHolder>{
                                {100, "minicom"}, {301, "sensor433"}, {400, "cat"}, {500, ""}}));
    EXPECT_EQ(mine.unseen, 0);

    const DeviceHolders all = FindDeviceHolders(proc.Root(), number);
    ASSERT_EQ(all.holders.size(), 5u);
    EXPECT_EQ(all.holders[1], (DeviceHolder{300, "sensor433"}));

    dev_t null = 0;
    ASSERT_TRUE(CharacterDeviceNumber("/dev/null", &null));
    EXPECT_EQ(FindDeviceHolders(proc.Root(), null).holders,
              (std::vector<DeviceHolder>{{100, "minicom"}, {200, "bash"}}));

    EXPECT_TRUE(FindDeviceHolders(proc.Root() + "/missing", number).holders.empty());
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

    dev_t null = 0;
    ASSERT_TRUE(CharacterDeviceNumber("/dev/null", &null));
    const DeviceHolders found = FindDeviceHolders(proc.Root(), null);
    std::filesystem::permissions(proc.Root() + "/200/fd", std::filesystem::perms::owner_all);
    EXPECT_EQ(found.holders, (std::vector<DeviceHolder>{{100, "minicom"}}));
    EXPECT_EQ(found.unseen, 1);
}

TEST(DeviceHoldersTest, SeesThisProcessInTheRealTable)
{
    Pty pty;
    dev_t number = 0;
    ASSERT_TRUE(CharacterDeviceNumber(pty.Path(), &number));
    EXPECT_TRUE(FindDeviceHolders("/proc", number).holders.empty());

    const int fd = open(pty.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string comm;
    std::getline(std::ifstream("/proc/self/comm"), comm);
    EXPECT_EQ(FindDeviceHolders("/proc", number).holders,
              (std::vector<DeviceHolder>{{getpid(), comm}}));
    EXPECT_TRUE(FindDeviceHolders("/proc", number, {getpid(), fd}).holders.empty());
    close(fd);
}

TEST(DeviceHoldersTest, OnlyCharacterDevicesHaveANumber)
{
    TempDir dir;
    const std::string file = dir.Path() + "/file";
    std::ofstream(file) << "x";
    std::filesystem::create_symlink("/dev/null", dir.Path() + "/null");

    dev_t number = 7;
    EXPECT_FALSE(CharacterDeviceNumber(file, &number));
    EXPECT_FALSE(CharacterDeviceNumber(dir.Path(), &number));
    EXPECT_FALSE(CharacterDeviceNumber(dir.Path() + "/missing", &number));
    EXPECT_EQ(number, 7u);

    struct stat null {
    };
    ASSERT_EQ(stat("/dev/null", &null), 0);
    EXPECT_TRUE(CharacterDeviceNumber(dir.Path() + "/null", &number));
    EXPECT_EQ(number, null.st_rdev);
}

} // namespace
