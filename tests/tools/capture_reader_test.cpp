// The capture file behind --replay, read as the simulator reads it: a transmission at a time.
#include "child_process.h"
#include "tools/capture_reader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{

using Groups = std::vector<std::vector<std::string>>;

Groups ReadAll(CaptureReader& reader)
{
    Groups groups;
    std::vector<std::string> lines;
    while (reader.Next(lines))
        groups.push_back(lines);
    return groups;
}

TEST(CaptureReader, HandsOutLinesEndedCrLfInTransmissions)
{
    const std::string full(MaxCaptureLine, 'a');
    Groups many;
    std::string manyText;
    // More than one read's worth, so lines straddle the reads.
    for (int i = 0; i < 20000; ++i) {
        manyText += "RX " + std::to_string(i) + "\n";
        many.push_back({"RX " + std::to_string(i) + "\r\n"});
    }
    const struct {
        std::string name;
        std::string text;
        Groups groups;
    } cases[] = {
        {"empty", "", {}},
        {"LF", "a\nb\n", {{"a\r\n"}, {"b\r\n"}}},
        {"CR LF", "a\r\nb\r\n", {{"a\r\n"}, {"b\r\n"}}},
        {"mixed ends, last line unended", "a\r\nb\nc", {{"a\r\n"}, {"b\r\n"}, {"c\r\n"}}},
        {"unended last line with its CR", "a\nb\r", {{"a\r\n"}, {"b\r\n"}}},
        {"empty lines are lines too", "\n\r\n", {{"\r\n", "\r\n"}}},
        {"only the CR of the line end goes", "a\r\r\n", {{"a\r\r\n"}}},
        {"back-to-back repeats",
         "A\nA\nB\nA\nA\n",
         {{"A\r\n", "A\r\n"}, {"B\r\n"}, {"A\r\n", "A\r\n"}}},
        {"the longest line whole", full + "\r\nb\n", {{full + "\r\n"}, {"b\r\n"}}},
        {"a longer line in pieces",
         full + std::string(MaxCaptureLine, 'b') + "cc\n",
         {{full + "\r\n"}, {std::string(MaxCaptureLine, 'b') + "\r\n"}, {"cc\r\n"}}},
        {"no line end at all", full + "x", {{full + "\r\n"}, {"x\r\n"}}},
        {"many lines", manyText, many},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path() + "/capture.txt";
        WriteFileText(path, c.text);
        CaptureReader reader;
        std::string error;
        ASSERT_TRUE(reader.Open(path, error)) << error;
        EXPECT_EQ(ReadAll(reader), c.groups);
        EXPECT_EQ(reader.Error(), "");
    }
}

TEST(CaptureReader, SplitsALongRunOfOneLine)
{
    TempDir dir;
    const std::string path = dir.Path() + "/capture.txt";
    std::string text;
    for (size_t i = 0; i < MaxCaptureRepeats + 5; ++i)
        text += "A\n";
    WriteFileText(path, text);
    CaptureReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(path, error)) << error;
    const Groups groups = ReadAll(reader);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].size(), MaxCaptureRepeats);
    EXPECT_EQ(groups[1].size(), 5u);
}

TEST(CaptureReader, RefusesWhatIsNotARegularFile)
{
    TempDir dir;
    const std::string fifo = dir.Path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {dir.Path(), "it is a folder"},
        // Nobody writes to it: opening must not wait for a writer.
        {fifo, "it is not a regular file"},
        {"/dev/zero", "it is not a regular file"},
        {dir.Path() + "/missing", "No such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CaptureReader reader;
        std::string error;
        EXPECT_FALSE(reader.Open(c.path, error));
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        std::vector<std::string> lines;
        EXPECT_FALSE(reader.Next(lines));
    }
}

} // namespace
