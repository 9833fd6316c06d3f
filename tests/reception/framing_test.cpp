/*
 * Checks how received bytes become records: LineFramer cuts the stream into lines, SplitRecord
 * turns a record's commas into NULs, and IsSensorLine tells by the prefix whether a record is a
 * sensor's. The framing tests push bytes through one framer with FeedChunks, so a partial line or
 * a discard in progress carries over from call to call until Reset. The other tests work on plain
 * buffers and share nothing.
 */
#include "reception/reception.h"
#include "tests/case_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace
{

// Feeds each chunk byte by byte, the way successive polls hand over what the port had, and
// collects the lines that come out.
std::vector<std::string> FeedChunks(LineFramer& framer, const std::vector<std::string>& chunks)
{
    std::vector<std::string> lines;
    for (const std::string& chunk : chunks) {
        for (char byte : chunk) {
            char text[RecordCapacity];
            // With the buffer refilled before each byte, a missing terminator makes strlen run on
            // into the '#' and disagree with the returned length.
            std::memset(text, '#', sizeof text);
            const int32_t length = framer.Feed(byte, text, sizeof text);
            EXPECT_GE(framer.LineLength, 0);
            EXPECT_LT(framer.LineLength, static_cast<int32_t>(LineCapacity));
            // A negative result means that no line has ended yet; 0 is a line too, an empty one.
            if (length >= 0) {
                EXPECT_EQ(static_cast<size_t>(length), std::strlen(text));
                lines.emplace_back(text, static_cast<size_t>(length));
            }
        }
    }
    return lines;
}

struct FramingCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
};

// The limit is 99 bytes before the LF, with a CR counted: 98 + CR and 99 alone are kept, while 99
// + CR makes 100 and the whole line is dropped.
const std::string Text98(98, 'a');
const std::string Text99(99, 'b');
const std::string Text100(100, 'c');
const std::string Text250(250, 'd');

class Framing : public ::testing::TestWithParam<FramingCase>
{
};

TEST_P(Framing, DeliversExactlyTheCompleteLines)
{
    LineFramer framer{};
    EXPECT_EQ(FeedChunks(framer, GetParam().chunks), GetParam().lines);
}

// Strings with a NUL inside need their explicit length, or the constructor would stop at the NUL.
// "ab\0cd\r\n" gives "ab": the rest of that line is lost, but the next one comes out whole. After
// an overlong line, everything up to and including its LF is swallowed, so in DiscardEndsAtLfAlone
// the second LF already yields an empty line.
INSTANTIATE_TEST_SUITE_P(
    Lines, Framing,
    ::testing::Values(
        FramingCase{"CrLf", {"Canal,1\r\n"}, {"Canal,1"}},
        FramingCase{"LfAloneKeepsLastChar", {"abc\n"}, {"abc"}},
        FramingCase{"OnlyTheCrBeforeLfIsDropped", {"a\rb\r\r\n"}, {"a\rb\r"}},
        FramingCase{"CrAndLfInTwoFeeds", {"ab\r", "\n"}, {"ab"}},
        FramingCase{"LineAcrossManyFeeds", {"Ca", "n", "al,", "7\r", "\nx"}, {"Canal,7"}},
        FramingCase{
            "SeveralLinesInOneFeed", {"one\r\ntwo\r\nthree\r\npart"}, {"one", "two", "three"}},
        FramingCase{"NulEndsTheText", {std::string("ab\0cd\r\n", 7), "ef\r\n"}, {"ab", "ef"}},
        FramingCase{"NulFirst", {std::string("\0x\r\n", 4)}, {""}},
        FramingCase{"EmptyLines", {"\r\n\n\r\n"}, {"", "", ""}},
        FramingCase{"NothingWithoutLf", {"abc\r"}, {}},
        FramingCase{"LongestLineKept", {Text98 + "\r\n", "ok\r\n"}, {Text98, "ok"}},
        FramingCase{"LongestLineWithLfAloneKept", {Text99 + "\n", "ok\r\n"}, {Text99, "ok"}},
        FramingCase{"OneByteTooLongDropped", {Text99 + "\r\n", "ok\r\n"}, {"ok"}},
        FramingCase{"HundredBytesDropped", {Text100 + "\r\n", "ok\r\n"}, {"ok"}},
        FramingCase{"FragmentIsNeverALine", {Text250 + "tail\r\nok\r\n"}, {"ok"}},
        FramingCase{"DiscardSpansFeeds", {Text100, "more", "tail\r", "\nok\r\n"}, {"ok"}},
        FramingCase{"DiscardEndsAtLfAlone", {Text100 + "\n", "\n", "ok\n"}, {"", "ok"}},
        FramingCase{"TwoOverlongLinesInARow", {Text100 + "\r\n" + Text250 + "\r\nok\r\n"}, {"ok"}}),
    CaseName());

TEST(FramingReset, ForgetsPartialLine)
{
    // Without the Reset the next line would come out as "Canal,1,   2ok".
    LineFramer framer{};
    FeedChunks(framer, {"Canal,1,   2"});
    framer.Reset();
    EXPECT_EQ(FeedChunks(framer, {"ok\r\n"}), std::vector<std::string>{"ok"});
}

TEST(FramingReset, EndsDiscardInProgress)
{
    LineFramer framer{};
    FeedChunks(framer, {Text100});
    // A hundred bytes start the discard before any LF arrives; if they did not, the rest of the
    // test would prove nothing about Reset.
    ASSERT_TRUE(framer.Discarding);
    framer.Reset();
    EXPECT_EQ(FeedChunks(framer, {"ok\r\n"}), std::vector<std::string>{"ok"});
}

TEST(FramingOutput, TruncatesToTheGivenSize)
{
    LineFramer framer{};
    char text[8];
    std::memset(text, '#', sizeof text);
    int32_t length = -1;
    // Only the result for the final LF survives the loop. Size 4 leaves room for "abc" and its
    // NUL, so the length is 3, not 10, and the '#' at offset 4 shows that nothing was written past
    // the size.
    for (char byte : std::string("abcdefghij\r\n"))
        length = framer.Feed(byte, text, 4);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(std::string(text, 5), std::string("abc\0#", 5));
}

TEST(SplitRecord, TurnsCommasIntoNulsWithinFirst99Bytes)
{
    // No NUL anywhere in the buffer, so only the limit of 99 bytes can stop the split.
    char record[RecordCapacity];
    std::memset(record, ',', sizeof record);
    SplitRecord(record, sizeof record);
    for (size_t i = 0; i < sizeof record; ++i)
        EXPECT_EQ(record[i], i < 99 ? '\0' : ',') << "offset " << i;
}

TEST(SplitRecord, StaysWithinSize)
{
    char record[RecordCapacity];
    std::memset(record, ',', sizeof record);
    SplitRecord(record, 10);
    for (size_t i = 0; i < sizeof record; ++i)
        EXPECT_EQ(record[i], i < 10 ? '\0' : ',') << "offset " << i;
}

TEST(SplitRecord, LeavesOtherBytes)
{
    char record[RecordCapacity] = "Canal,1,  215,;\r";
    SplitRecord(record, sizeof record);
    // The commas at offsets 5, 7 and 13 become NULs. The literal is in two pieces because "\01"
    // would be read as a single octal escape.
    EXPECT_EQ(std::string(record, 17), std::string("Canal\0"
                                                   "1\0  215\0;\r\0",
                                                   17));
}

struct SensorLineCase {
    std::string record;
    bool sensor;
};

// These cases have no `name`, so the stream operator of case_table.h does not apply to them;
// PrintToString also keeps an embedded NUL visible.
void PrintTo(const SensorLineCase& c, std::ostream* os)
{
    *os << testing::PrintToString(c.record);
}

class SensorLine : public ::testing::TestWithParam<SensorLineCase>
{
};

TEST_P(SensorLine, RecognisesCanalPrefix)
{
    // The zeroed buffer supplies the terminator that memcpy does not copy, so a record must be
    // shorter than RecordCapacity.
    char record[RecordCapacity] = {};
    std::memcpy(record, GetParam().record.data(), GetParam().record.size());
    EXPECT_EQ(IsSensorLine(record), GetParam().sensor) << GetParam().record;
}

// The five letters "Canal" decide, in that case and from the first byte, whatever follows: a
// comma, the NUL that SplitRecord leaves, or another letter.
INSTANTIATE_TEST_SUITE_P(
    Prefixes, SensorLine,
    ::testing::Values(SensorLineCase{"Canal,1,", true},
                      SensorLineCase{std::string("Canal\0"
                                                 "1",
                                                 7),
                                     true},
                      SensorLineCase{"Canal", true}, SensorLineCase{"CanalX", true},
                      SensorLineCase{"canal,1,", false}, SensorLineCase{"CANAL,1,", false},
                      SensorLineCase{" Canal,1,", false}, SensorLineCase{"Cana", false},
                      SensorLineCase{std::string("Can\0al", 6), false}, SensorLineCase{"", false},
                      SensorLineCase{"Temperatura", false}));

} // namespace
