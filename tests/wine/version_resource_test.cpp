// The program file's version information, as Windows shows it in the file's properties: it must
// be there, and carry the version the project is built with.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace
{

std::vector<char> ReadVersionInfo(const char* path)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    std::vector<char> info(size);
    if (size == 0 || !GetFileVersionInfoA(path, 0, size, info.data()))
        info.clear();
    return info;
}

// One of the texts, in the US English and Unicode block; "(none)" when it is missing.
std::string Text(std::vector<char>& info, const std::string& name)
{
    const std::string key = "\\StringFileInfo\\040904B0\\" + name;
    char* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length))
        return "(none)";
    return std::string(value);
}

} // namespace

TEST(VersionResource, NamesTheProductItsVersionAndCopyright)
{
    std::vector<char> info = ReadVersionInfo(SENSOR433_PROGRAM);
    ASSERT_FALSE(info.empty()) << SENSOR433_PROGRAM << " has no version information";

    const struct {
        const char* name;
        const char* expected;
    } texts[] = {
        {"ProductName", "sensor433"},
        {"FileDescription", SENSOR433_DESCRIPTION},
        {"ProductVersion", SENSOR433_VERSION},
        {"FileVersion", SENSOR433_VERSION},
        {"LegalCopyright", "Copyright (c) 2026 the sensor433 authors"},
        {"OriginalFilename", "sensor433.exe"},
    };
    for (const auto& text : texts)
        EXPECT_EQ(Text(info, text.name), text.expected) << text.name;

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    const std::string fileVersion = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                    std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                    std::to_string(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(fileVersion, SENSOR433_VERSION);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}
