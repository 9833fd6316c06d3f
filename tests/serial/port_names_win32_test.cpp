// Which device each port list entry names on Windows.
#include "serial/serial.h"
#include "tests/serial/device_path.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace
{

struct Mapping {
    const char* name;
    const char* path;
};

void PrintTo(const Mapping& c, std::ostream* os)
{
    *os << testing::PrintToString(c.name);
}

class PortNameTest : public ::testing::TestWithParam<Mapping>
{
};

TEST_P(PortNameTest, MapsToDevice)
{
    EXPECT_EQ(PathOf(GetParam().name), GetParam().path);
}

// Only the list's own spelling names a port, and only in the device namespace: nothing else can
// reach a file, whether in the working folder, beside it or on a drive.
INSTANTIATE_TEST_SUITE_P(
    Names, PortNameTest,
    ::testing::Values(Mapping{"com1", R"(\\.\COM1)"}, Mapping{"com9", R"(\\.\COM9)"},
                      Mapping{"com10", R"(\\.\COM10)"}, Mapping{"com99", R"(\\.\COM99)"},
                      Mapping{"Select Serial", "(none)"}, Mapping{"", "(none)"},
                      Mapping{"com0", "(none)"}, Mapping{"com100", "(none)"},
                      Mapping{"com01", "(none)"}, Mapping{"com", "(none)"},
                      Mapping{"COM1", "(none)"}, Mapping{"Com1", "(none)"},
                      Mapping{"com1:", "(none)"}, Mapping{"com1.txt", "(none)"},
                      Mapping{" com1", "(none)"}, Mapping{"..\\x", "(none)"},
                      Mapping{R"(c:\windows\win.ini)", "(none)"}, Mapping{R"(\\.\COM1)", "(none)"},
                      Mapping{"lpt1", "(none)"}));

TEST(PortNameTest, NullNameNamesNoDevice)
{
    EXPECT_EQ(PathOf(nullptr), "(none)");
}

TEST(PortNameTest, PathMustFitWithItsTerminator)
{
    EXPECT_EQ(PathOf("com4", sizeof R"(\\.\COM4)"), R"(\\.\COM4)");
    EXPECT_EQ(PathOf("com4", sizeof R"(\\.\COM4)" - 1), "(none)");
    EXPECT_EQ(PathOf("com42", sizeof R"(\\.\COM42)"), R"(\\.\COM42)");
    EXPECT_EQ(PathOf("com42", sizeof R"(\\.\COM42)" - 1), "(none)");
    EXPECT_EQ(SerialDevicePath("com4", nullptr, 0), SerialFailed);
}

} // namespace
