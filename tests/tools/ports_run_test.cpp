// The built sensor433-ports on this machine's own /dev and /proc, with a pseudo-terminal as the
// receiver: link it, see it, see a real program holding it, unlink it; and a real getty on it.
#include "system_tree.h"

#include <gtest/gtest.h>

#include "tests/child.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <system_error>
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

// agetty as the system runs it on a serial port: root's, in a session of its own, with the
// terminal as its controlling terminal. The login records it keeps (utmp, wtmp) are /dev/null in
// a mount namespace of its own, so that the test leaves none on this machine. Nothing is typed,
// and a name typed all the same would start /bin/true, not login.
class Getty
{
  public:
    static const int NoNamespace = 77;

    explicit Getty(const std::string& terminal)
    {
        std::vector<std::string> args = {
            "/sbin/agetty", "--local-line",     "--noissue", "--login-program",
            "/bin/true",    terminal.substr(5), "9600",      "vt100"};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            if (setsid() < 0 || unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                _exit(NoNamespace);
            for (const char* records : {"/run/utmp", "/var/log/wtmp"}) {
                if (access(records, F_OK) == 0 &&
                    mount("/dev/null", records, nullptr, MS_BIND, nullptr) != 0)
                    _exit(NoNamespace);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Getty()
    {
        if (pid_ > 0)
            StopChild(pid_, SIGTERM, 5);
    }
    Getty(const Getty&) = delete;
    Getty& operator=(const Getty&) = delete;

    pid_t Pid() const { return pid_; }

    // Reads the terminal's other side until the login prompt, for up to `seconds`. Returns "" on
    // the prompt, else what stopped it. The prompt comes once agetty has hung the line up and
    // taken it as its controlling terminal; meanwhile the other side reads as EIO.
    std::string WaitForPrompt(int controller, double seconds)
    {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        std::string seen;
        while (std::chrono::steady_clock::now() < deadline) {
            const int status = WaitChild(pid_, 0);
            if (status >= 0) {
                pid_ = -1;
                return status == NoNamespace ? "no mount namespace of its own"
                                             : "agetty ended with " + std::to_string(status);
            }
            pollfd watch{controller, POLLIN, 0};
            char buffer[256];
            if (poll(&watch, 1, 50) == 1) {
                const ssize_t got = read(controller, buffer, sizeof buffer);
                if (got > 0)
                    seen.append(buffer, static_cast<size_t>(got));
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (seen.find("login: ") != std::string::npos)
                return "";
        }
        return "no prompt in " + std::to_string(seconds) + " s: " + seen;
    }

  private:
    pid_t pid_ = -1;
};

// A real getty on a pseudo-terminal that stands for a board's UART: root sees it hold the port,
// an ordinary user sees it by its controlling terminal, since root's descriptors are hidden from
// him. Both are told it is a login console there.
TEST(PortsProgram, ARealGettyIsNamedAsTheConsole)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "agetty takes a terminal as its console for root alone";
    int controller = -1, device = -1;
    ASSERT_EQ(openpty(&controller, &device, nullptr, nullptr, nullptr), 0);
    const std::string terminal = ttyname(device);
    close(device);
    Getty getty(terminal);
    ASSERT_GT(getty.Pid(), 0);
    const std::string stopped = getty.WaitForPrompt(controller, 20);
    if (stopped == "no mount namespace of its own") {
        close(controller);
        GTEST_SKIP() << "agetty needs a mount namespace of its own here, to keep its login "
                        "records off this machine";
    }
    ASSERT_EQ(stopped, "");
    // The tool knows a getty for the system's own by /proc's link to its program. In a chroot the
    // link of a process in a mount namespace of its own leads outside this root, to no system
    // folder, and the getty is rightly taken for one of anybody's.
    std::error_code unknown;
    const std::filesystem::path started = std::filesystem::canonical("/sbin/agetty", unknown);
    const std::filesystem::path shown =
        std::filesystem::read_symlink("/proc/" + std::to_string(getty.Pid()) + "/exe", unknown);
    if (shown != started) {
        close(controller);
        GTEST_SKIP() << "/proc shows agetty's program as " << shown << ", not " << started
                     << ": its mount namespace's root is not this one (a chroot)";
    }

    SystemTree tree;
    tree.BoardUart("ttyAMA0", "fe201000.serial", "uart-pl011");
    std::filesystem::remove(tree.roots.dev + "/ttyAMA0");
    SystemTree::Link(tree.roots.dev + "/ttyAMA0", terminal);
    SystemTree::Link(tree.roots.dev + "/serial0", "ttyAMA0");
    // Readable to nobody; /proc is this machine's.
    ASSERT_EQ(chmod(tree.Root().c_str(), 0755), 0);
    const std::vector<std::string> env = {"SENSOR433_DEV_ROOT=" + tree.roots.dev,
                                          "SENSOR433_SYS_ROOT=" + tree.roots.sys,
                                          "SENSOR433_UDEV_RULES=" + tree.roots.udevRules[0]};
    const std::string console =
        "  A login console runs on /dev/serial0 (ttyAMA0):\n    agetty (pid " +
        std::to_string(getty.Pid()) + ") holds it\n";
    for (const bool asNobody : {false, true}) {
        SCOPED_TRACE(asNobody ? "as nobody" : "as root");
        const Outcome run = RunProgram({}, tree.Root() + "/config", env, asNobody);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(Contains(run.out, console)) << run.out;
        EXPECT_TRUE(Contains(run.out, "serial-getty@ttyAMA0.service")) << run.out;
    }
    close(controller);
}

} // namespace
