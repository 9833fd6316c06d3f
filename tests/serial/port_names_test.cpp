// Which device each port list entry names.
#include "serial/serial.h"
#include "tests/serial/device_path.h"
#include "tests/serial/pty_rig.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

struct Mapping {
    const char* name;
    const char* alias; // alias link target to make first, or nullptr
    const char* path;  // expected path; "@" stands for the alias itself
};

void PrintTo(const Mapping& c, std::ostream* os)
{
    *os << testing::PrintToString(c.name) << (c.alias ? " with an alias" : "");
}

class PortNameTest : public ::testing::TestWithParam<Mapping>
{
};

TEST_P(PortNameTest, MapsToDevice)
{
    const Mapping& c = GetParam();
    ConfigHome home;
    if (c.alias) {
        home.Link(c.name, c.alias);
    }
    const std::string expected = std::string(c.path) == "@" ? home.Alias(c.name) : c.path;
    EXPECT_EQ(PathOf(c.name), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, PortNameTest,
    ::testing::Values(
        Mapping{"com3", "/dev/ttyUSB0", "@"},
        // An unplugged adapter leaves a dangling alias: it must not fall through to a ttyS port.
        Mapping{"com12", "/dev/serial/by-id/gone", "@"}, Mapping{"com1", nullptr, "/dev/ttyS0"},
        Mapping{"com10", nullptr, "/dev/ttyS9"}, Mapping{"com99", nullptr, "/dev/ttyS98"},
        Mapping{"Select Serial", nullptr, "(none)"}, Mapping{"", nullptr, "(none)"},
        Mapping{"com0", nullptr, "(none)"}, Mapping{"com100", nullptr, "(none)"},
        Mapping{"com01", nullptr, "(none)"}, Mapping{"com", nullptr, "(none)"},
        Mapping{"COM1", nullptr, "(none)"}, Mapping{"Com1", nullptr, "(none)"},
        Mapping{"com1x", nullptr, "(none)"}, Mapping{"com-1", nullptr, "(none)"},
        Mapping{" com1", nullptr, "(none)"}, Mapping{"../x", nullptr, "(none)"},
        Mapping{"/dev/ttyS0", nullptr, "(none)"}, Mapping{"ttyS0", nullptr, "(none)"}));

TEST(PortNameTest, NullNameNamesNoDevice)
{
    EXPECT_EQ(PathOf(nullptr), "(none)");
}

TEST(PortNameTest, NameThatLooksLikeAnAliasStillNeedsTheExactSpelling)
{
    ConfigHome home;
    home.Link("com3", "/dev/ttyUSB0");
    EXPECT_EQ(PathOf("com3/"), "(none)");
    EXPECT_EQ(PathOf("com3/."), "(none)");
}

// Where the aliases are looked for, depending on XDG_CONFIG_HOME and HOME.
TEST(PortNameTest, AliasDirectoryFollowsTheEnvironment)
{
    TempDir home;
    const std::string ports = home.Path() + "/.config/sensor433/ports";
    std::filesystem::create_directories(ports);
    std::filesystem::create_symlink("/dev/ttyUSB0", ports + "/com2");
    ScopedEnv homeEnv("HOME", home.Path().c_str());
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
        EXPECT_EQ(PathOf("com2"), ports + "/com2");
    }
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "relative/config");
        EXPECT_EQ(PathOf("com2"), ports + "/com2");
    }
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "");
        EXPECT_EQ(PathOf("com2"), ports + "/com2");
    }
    {
        // An absolute XDG_CONFIG_HOME wins, even when it has no alias.
        ConfigHome config;
        EXPECT_EQ(PathOf("com2"), "/dev/ttyS1");
    }
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
        ScopedEnv noHome("HOME", nullptr);
        EXPECT_EQ(PathOf("com2"), "/dev/ttyS1");
    }
}

TEST(PortNameTest, PathMustFitWithItsTerminator)
{
    ConfigHome home;
    home.Link("com3", "/dev/ttyUSB0");
    const std::string alias = home.Alias("com3");
    EXPECT_EQ(PathOf("com3", alias.size() + 1), alias);
    EXPECT_EQ(PathOf("com3", alias.size()), "(none)");
    EXPECT_EQ(PathOf("com4", sizeof "/dev/ttyS3"), "/dev/ttyS3");
    EXPECT_EQ(PathOf("com4", sizeof "/dev/ttyS3" - 1), "(none)");
    EXPECT_EQ(SerialDevicePath("com4", nullptr, 0), SerialFailed);
}

// Run as root, the program follows no alias in a folder that another user controls, or that
// others may write to: the entry fails as one with no device, rather than opening another one.
TEST(PortNameTest, AsRootNoAliasFromAFolderOthersControl)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root's aliases are refused, and only root can give a folder away";
    }
    ConfigHome home;
    home.Link("com3", "/dev/ttyUSB0");
    EXPECT_EQ(PathOf("com3"), home.Alias("com3"));
    const std::string config = home.Root() + "/sensor433";
    ASSERT_EQ(chown(config.c_str(), 65534, 65534), 0);
    EXPECT_EQ(PathOf("com3"), "(none)");
    EXPECT_EQ(PathOf("com4"), "(none)");
    ASSERT_EQ(chown(config.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(config.c_str(), 0775), 0);
    EXPECT_EQ(PathOf("com3"), "(none)");
    ASSERT_EQ(chmod(config.c_str(), 0755), 0);
    EXPECT_EQ(PathOf("com3"), home.Alias("com3"));
    // An alias folder not made yet counts by the folders above it.
    ASSERT_EQ(chown(home.Root().c_str(), 65534, 65534), 0);
    std::filesystem::remove_all(config);
    EXPECT_EQ(PathOf("com3"), "(none)");
    ASSERT_EQ(chown(home.Root().c_str(), 0, 0), 0);
    EXPECT_EQ(PathOf("com3"), "/dev/ttyS2");
}

} // namespace
