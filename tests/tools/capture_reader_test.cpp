// The capture file behind --replay, read as the simulator reads it: a transmission at a time.
#include "child_process.h"
#include "tools/sim/capture_reader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using Groups = std::vector<std::vector<std::string>>;

// Next() hands over one transmission per call in the same vector, so each is copied before the
// next call. A false return ends the loop without saying why; that is why a test that expects a
// clean end also looks at Error().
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
    // Exactly at the length limit, without its line end. The cases built on it show that CR LF
    // does not count towards the limit, and that one character more starts a new piece.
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
    // All cases rewrite one file in this folder. Writing truncates it, so a short text keeps no
    // tail of a longer one before it.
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
    // Equal lines normally stay in one transmission, but a group stops at MaxCaptureRepeats. The
    // five lines beyond it must come out as a second group, neither lost nor merged.
    for (size_t i = 0; i < MaxCaptureRepeats + 5; ++i)
        text += "A\n";
    WriteFileText(path, text);
    CaptureReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(path, error)) << error;
    const Groups groups = ReadAll(reader);
    // Fatal on a mismatch, because the next checks index both groups.
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].size(), MaxCaptureRepeats);
    EXPECT_EQ(groups[1].size(), 5u);
}

// How often `path` was opened (inotify's IN_OPEN, which a look through O_PATH does not raise)
// while `run` ran; -1 when it cannot be watched.
int OpensDuring(const std::string& path, const std::function<void()>& run)
{
    // Non-blocking, so that the loop below ends when the queue is empty instead of waiting for
    // another event.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, path.c_str(), IN_OPEN) < 0) {
        if (watch >= 0)
            close(watch);
        return -1;
    }
    // The watch must be in place before this call. The kernel queues the events meanwhile, so they
    // can be counted afterwards. It may merge identical events in a row, so several opens can
    // count as fewer, but one open never counts as none.
    run();
    int opens = 0;
    // Aligned because the bytes are read in place as inotify_event records.
    alignas(inotify_event) char events[4096];
    for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            opens += (event->mask & IN_OPEN) != 0;
            // Records vary in length: a fixed header, then `len` bytes of name. A watch on the
            // file itself brings no name, so the step is then 16 bytes.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    close(watch);
    return opens;
}

// Each refusal must name the path and the reason, and for devices must come without opening them:
// a check made after open() would already have set the device off.
TEST(CaptureReader, RefusesWhatIsNotARegularFile)
{
    TempDir dir;
    const std::string fifo = dir.Path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A terminal stands in for a serial port, and for a watchdog: devices that act when opened.
    int controller = -1, device = -1;
    ASSERT_EQ(openpty(&controller, &device, nullptr, nullptr, nullptr), 0);
    // The name can only be asked of an open descriptor, so this comes before the close. The
    // controller stays open, which keeps the terminal's path in existence.
    const std::string terminal = ttyname(device);
    close(device);
    const std::string link = dir.Path() + "/capture.txt";
    ASSERT_EQ(symlink(terminal.c_str(), link.c_str()), 0);
    // A control: one real open must be counted, or the zero expected further down would prove
    // nothing.
    const int opens = OpensDuring(terminal, [&] { close(open(terminal.c_str(), O_RDONLY)); });
    ASSERT_EQ(opens, 1) << "inotify should see a terminal opened";

    const struct {
        std::string path;
        std::string reason;
        std::string watched; // a device that must not be opened, or ""
    } cases[] = {
        {dir.Path(), "it is a folder", ""},
        // Nobody writes to it: opening must not wait for a writer.
        {fifo, "it is not a regular file", ""},
        {"/dev/zero", "it is not a regular file", ""},
        {terminal, "it is not a regular file", terminal},
        {link, "it is not a regular file", terminal},
        {dir.Path() + "/missing", "No such file", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CaptureReader reader;
        std::string error;
        const auto refuse = [&] { EXPECT_FALSE(reader.Open(c.path, error)); };
        // A watch that could not be set gives -1, which fails the comparison with 0 as an open
        // would.
        if (c.watched.empty())
            refuse();
        else
            EXPECT_EQ(OpensDuring(c.watched, refuse), 0);
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        std::vector<std::string> lines;
        // After a refused Open() the reader must act as if at the end, not hand out lines.
        EXPECT_FALSE(reader.Next(lines));
    }
    close(controller);
}

// A link to a capture is followed, as any program follows it.
TEST(CaptureReader, ReadsACaptureThroughALink)
{
    TempDir dir;
    WriteFileText(dir.Path() + "/capture.txt", "A\n");
    const std::string link = dir.Path() + "/latest";
    // The target is relative, so it is resolved from the link's own folder, whatever the working
    // directory of the test.
    ASSERT_EQ(symlink("capture.txt", link.c_str()), 0);
    CaptureReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(link, error)) << error;
    EXPECT_EQ(ReadAll(reader), (Groups{{"A\r\n"}}));
}

} // namespace
