// The script behind `make run`, with a stand-in for the program in a build folder of its own.
#include "child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace
{

// Tells what it was given and reads the simulated port like the program would; with the
// argument "wait" it stays up instead.
const char* const StandIn = R"(#!/bin/sh
printf '%s' "$XDG_CONFIG_HOME" > "$STANDIN_OUT/config"
port="$XDG_CONFIG_HOME/sensor433/ports/com1"
readlink "$port" > "$STANDIN_OUT/device"
if [ "$1" = wait ]; then
    echo $$ > "$STANDIN_OUT/pid"
    exec sleep 60
fi
timeout 10 head -n 1 "$port" > "$STANDIN_OUT/line"
exit 7
)";

class RunScript : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        for (const std::string& folder : {build + "/tools", home, tmp, out})
            std::filesystem::create_directories(folder);
        ASSERT_EQ(symlink(SIM_PATH, (build + "/tools/sensor433-sim").c_str()), 0);
        WriteFileText(build + "/sensor433", StandIn, true);
    }

    // Started from `from` with TMPDIR as given, by default the absolute `tmp`.
    std::unique_ptr<Child> Start(const std::string& argument = "", const std::string& from = "/",
                                 const std::string& tmpdir = "")
    {
        std::vector<std::string> command = {
            "/bin/sh", "-c", "cd \"$0\" && exec /bin/bash \"$@\"", from, RUN_SCRIPT_PATH, build};
        if (!argument.empty())
            command.push_back(argument);
        return std::make_unique<Child>(
            command,
            std::vector<std::string>{"HOME=" + home, "TMPDIR=" + (tmpdir.empty() ? tmp : tmpdir),
                                     "STANDIN_OUT=" + out, "XDG_CONFIG_HOME="});
    }

    // Nothing of the run may outlive it: no simulator, no temporary folder, nothing in the
    // user's own configuration.
    void ExpectCleanedUp(const std::string& config)
    {
        ASSERT_FALSE(config.empty());
        EXPECT_EQ(config.rfind(tmp + "/", 0), 0u) << config;
        EXPECT_FALSE(PathExists(config));
        EXPECT_TRUE(std::filesystem::is_empty(tmp));
        EXPECT_TRUE(ProcessesMentioning(config).empty()) << "the simulator is still running";
        EXPECT_FALSE(PathExists(home + "/.config"));
    }

    TempDir dir;
    std::string build = dir.Path() + "/build";
    std::string home = dir.Path() + "/home";
    std::string tmp = dir.Path() + "/tmp";
    std::string out = dir.Path() + "/out";
};

TEST_F(RunScript, RunsTheProgramOnTheSimulatedPortAndCleansUp)
{
    const auto script = Start();
    EXPECT_EQ(script->Wait(30), 7) << "the program's status";
    EXPECT_NE(ReadToEnd(script->Output(), 1).find("com1"), std::string::npos);

    EXPECT_EQ(ReadFileText(out + "/device").rfind("/dev/", 0), 0u);
    const std::string line = ReadFileText(out + "/line");
    EXPECT_GT(line.size(), 2u);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n") << "a receiver line reached the program";
    ExpectCleanedUp(ReadFileText(out + "/config"));
}

// The program takes only an absolute XDG_CONFIG_HOME: with a relative one it would look in the
// user's own configuration, and com1 there is not the simulator.
TEST_F(RunScript, GivesTheProgramAnAbsoluteFolderFromARelativeTmpdir)
{
    const auto script = Start("", dir.Path(), "tmp");
    EXPECT_EQ(script->Wait(30), 7) << "the program's status";
    const std::string line = ReadFileText(out + "/line");
    EXPECT_GT(line.size(), 2u);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n") << "a receiver line reached the program";
    ExpectCleanedUp(ReadFileText(out + "/config"));
}

TEST_F(RunScript, StopsEverythingWhenInterrupted)
{
    const struct {
        int signal;
        bool wholeGroup; // as a terminal's Ctrl-C does
        int status;
    } cases[] = {
        {SIGINT, true, 130},
        {SIGINT, false, 130},
        {SIGTERM, false, 143},
        {SIGHUP, false, 129},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.wholeGroup ? " to the group" : ""));
        std::filesystem::remove(out + "/pid");
        const auto script = Start("wait");
        const std::string pid = WaitForLine(out + "/pid", 30);
        ASSERT_FALSE(pid.empty());
        const pid_t program = std::stoi(pid);

        kill(c.wholeGroup ? -script->Pid() : script->Pid(), c.signal);
        EXPECT_EQ(script->Wait(15), c.status);
        EXPECT_FALSE(ProcessAlive(program)) << "the program is still running";
        ExpectCleanedUp(ReadFileText(out + "/config"));
    }
}

} // namespace
