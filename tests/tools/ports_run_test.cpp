// The built sensor433-ports on this machine's own /dev and /proc, with a pseudo-terminal as the
// receiver: link it, see it, see a real program holding it, unlink it.
#include "system_tree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace
{

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Runs the program, as nobody (uid and gid 65534) when `asNobody`.
Outcome RunProgram(const std::vector<std::string>& args, const std::string& config,
                   std::vector<std::string> env = {}, bool asNobody = false)
{
    std::vector<std::string> argv = {PORTS_PATH};
    if (asNobody)
        argv.insert(argv.begin(),
                    {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    argv.insert(argv.end(), args.begin(), args.end());
    env.push_back("XDG_CONFIG_HOME=" + config);
    Child child(argv, env);
    Outcome outcome;
    outcome.out = ReadToEnd(child.Output(), 10);
    outcome.err = ReadToEnd(child.Errors(), 10);
    outcome.status = child.Wait(10);
    return outcome;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(PortsProgram, LinkShowHolderUnlink)
{
    TempDir config;
    Terminal receiver;
    const std::string alias = config.Path() + "/sensor433/ports/com4";

    const Outcome link = RunProgram({"link", "com4", receiver.Path()}, config.Path());
    EXPECT_EQ(link.status, 0) << link.err;
    EXPECT_EQ(link.out, "com4 -> " + receiver.Path() + "\n");
    EXPECT_EQ(LinkTarget(alias), receiver.Path());

    const std::string entry = "  com4  alias " + alias + "\n        leads to     " +
                              receiver.Path() + "\n        device       " + receiver.Path() +
                              ", present\n        access       you may open it\n";
    const Outcome idle = RunProgram({}, config.Path());
    EXPECT_EQ(idle.status, 0) << idle.err;
    // An ordinary user is told that other users' processes were hidden from the look-up.
    EXPECT_TRUE(Contains(idle.out, entry + "        held by      nobody" +
                                       (geteuid() == 0 ? "\n" : " that you can see\n")))
        << idle.out;

    // A program that takes no lock, as many serial programs do; it has the device open once
    // the look-up sees it.
    Child cat({"/bin/cat", receiver.Path()});
    CharacterDevice number;
    ASSERT_TRUE(CharacterDeviceAt(receiver.Path(), &number));
    for (int tries = 0; tries < 200 && FindDeviceHolders("/proc", number).holders.empty(); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const Outcome busy = RunProgram({}, config.Path());
    EXPECT_TRUE(Contains(busy.out, entry + "        held by      cat (pid " +
                                       std::to_string(cat.Pid()) + "), not locked\n"))
        << busy.out;

    const Outcome unlink = RunProgram({"unlink", "com4"}, config.Path());
    EXPECT_EQ(unlink.status, 0) << unlink.err;
    EXPECT_EQ(unlink.out,
              "com4 no longer leads to " + receiver.Path() + "; it opens /dev/ttyS3 now\n");
    EXPECT_FALSE(PathExists(alias));
    EXPECT_FALSE(Contains(RunProgram({}, config.Path()).out, "alias"));
}

// The folders it reads come from the environment, so that a made-up system stands in for this
// machine's.
TEST(PortsProgram, ReadsTheSystemWhereTheEnvironmentSays)
{
    SystemTree tree;
    tree.UsbAdapter("1-2", "1a86", "7523", "USB Serial", "ttyUSB0", "ch341-uart",
                    "usb-1a86_USB_Serial-if00-port0");
    tree.UsbAdapter("1-3", "2341", "0043", "Arduino Uno", "ttyACM0", "cdc_acm");
    tree.Process(812, "ModemManager");
    WriteFileText(tree.roots.udevRules[1] + "/85-brltty.rules", "# braille\n");
    const std::vector<std::string> env = {
        "SENSOR433_DEV_ROOT=" + tree.roots.dev, "SENSOR433_SYS_ROOT=" + tree.roots.sys,
        "SENSOR433_PROC_ROOT=" + tree.roots.proc,
        "SENSOR433_UDEV_RULES=" + tree.roots.udevRules[0] + ":" + tree.roots.udevRules[1]};
    const std::string config = tree.Root() + "/config";

    const Outcome link = RunProgram({"link", "com2", "/dev/ttyUSB0"}, config, env);
    EXPECT_EQ(link.status, 0) << link.err;
    EXPECT_EQ(LinkTarget(tree.Aliases() + "/com2"),
              "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0");

    const Outcome report = RunProgram({}, config, env);
    EXPECT_EQ(report.status, 0) << report.err;
    for (const char* part :
         {"        device       ttyUSB0, present\n", "    port entry   com2\n",
          "    driver       cdc_acm\n", "  ModemManager is running (pid 812).",
          "  brltty's udev rules are installed (", "    1a86:7523 at 1-2: ttyUSB0, may vanish\n"})
        EXPECT_TRUE(Contains(report.out, part)) << part << " in\n" << report.out;
}

TEST(PortsProgram, ExitStatusAndMessages)
{
    TempDir config;
    const struct {
        std::vector<std::string> args;
        int status;
        bool usageOnOutput;
        const char* error;
    } cases[] = {
        {{"--help"}, 0, true, ""},
        {{"-h"}, 0, true, ""},
        {{"link", "com1"}, 1, false, "link takes a port name and a device"},
        {{"link", "com1", "/etc/passwd"}, 1, false, "not a character device"},
        {{"link", "com1", "/dev/null"},
         1,
         false,
         "/dev/null: a device of the class mem, not a terminal, so not a serial port\n"},
        {{"link", "prn", "/dev/null"}, 1, false, "'prn' is not a port name"},
        {{"--colour"}, 1, false, "unknown command '--colour'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const Outcome run = RunProgram(c.args, config.Path());
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.usageOnOutput ? PortsUsage() : "");
        EXPECT_TRUE(Contains(run.err, c.error)) << run.err;
    }
    // A device behind a folder that the user may not search: the system's reason, and the
    // status of a failure. Root may search every folder, so it runs the program as nobody.
    const std::string locked = config.Path() + "/locked";
    ASSERT_EQ(mkdir(locked.c_str(), 0), 0);
    const Outcome denied =
        RunProgram({"link", "com1", locked + "/ttyUSB0"}, config.Path(), {}, geteuid() == 0);
    EXPECT_EQ(denied.status, 2);
    EXPECT_EQ(denied.err, "sensor433-ports: " + locked + "/ttyUSB0: Permission denied\n");

    // A file where the alias folder should be: the link fails, even for root.
    Terminal receiver;
    WriteFileText(config.Path() + "/sensor433", "in the way\n");
    const Outcome blocked = RunProgram({"link", "com1", receiver.Path()}, config.Path());
    EXPECT_EQ(blocked.status, 2);
    EXPECT_EQ(blocked.err, "sensor433-ports: cannot make " + config.Path() + "/sensor433/ports/: " +
                               config.Path() + "/sensor433 is in the way: a file, not a folder\n");
}

} // namespace
