// The replacement of a link in one step, as both tools make their links, and the reading of a
// link's text.
#include "tools/system_files.h"

#include <gtest/gtest.h>

#include "tests/case_table.h"
#include "tests/temp_dir.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

struct ReplaceCase {
    std::string name;
    // What is at the link's name before: "" nothing, "link", "file" or "folder"; or "no-folder",
    // where the link's folder is missing.
    std::string before;
    int result;
    std::string textAfter; // the link's text afterwards; "" when there is no link
};

class ReplaceLinkTest : public testing::TestWithParam<ReplaceCase>
{
};

TEST_P(ReplaceLinkTest, ReplacesALinkAndNothingElse)
{
    const ReplaceCase& c = GetParam();
    TempDir dir;
    const std::string folder = dir.Path() + "/ports";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::string link = folder + "/com1";
    if (c.before == "link") {
        ASSERT_EQ(symlink("/dev/old", link.c_str()), 0);
    } else if (c.before == "file") {
        std::ofstream(link) << "kept";
    } else if (c.before == "folder") {
        ASSERT_EQ(mkdir(link.c_str(), 0700), 0);
    } else if (c.before == "no-folder") {
        link = dir.Path() + "/missing/com1";
    }

    EXPECT_EQ(ReplaceLink(link, "/dev/new"), c.result);
    EXPECT_EQ(LinkText(link), c.textAfter);
    if (c.before == "file") {
        std::string kept;
        std::ifstream(link) >> kept;
        EXPECT_EQ(kept, "kept");
    }
    // Nothing else is left beside it, whether or not it worked.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++entries;
    EXPECT_EQ(entries, c.before == "no-folder" ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplaceLinkTest,
                         testing::Values(ReplaceCase{"NoLinkYet", "", 0, "/dev/new"},
                                         ReplaceCase{"LinkThere", "link", 0, "/dev/new"},
                                         ReplaceCase{"FileThere", "file", EEXIST, ""},
                                         ReplaceCase{"FolderThere", "folder", EEXIST, ""},
                                         ReplaceCase{"FolderMissing", "no-folder", ENOENT, ""}),
                         CaseName());

TEST(LinkText, IsTheLinksOwnTextOrNothing)
{
    TempDir dir;
    const std::string relative = dir.Path() + "/relative";
    const std::string file = dir.Path() + "/file";
    ASSERT_EQ(symlink("../elsewhere/ttyUSB0", relative.c_str()), 0);
    std::ofstream(file) << "no link";

    // Read as written, never followed or made absolute.
    EXPECT_EQ(LinkText(relative), "../elsewhere/ttyUSB0");
    EXPECT_EQ(LinkText(file), "");
    EXPECT_EQ(LinkText(dir.Path() + "/absent"), "");
}

} // namespace
