// Login consoles on serial ports: the gettys that the system runs on a port, and the kernel's own
// console as its command line names it. Everything read here is text from outside: a process
// names itself and writes its own command line, and the boot loader writes the kernel's.
#include "tools/ports/ports.h"

#include <cstdint>
#include <dirent.h>
#include <sstream>
#include <sys/sysmacros.h>

namespace
{

// getty and its kin end in "getty" (agetty, mgetty, mingetty...); login is what a getty becomes
// once it has read a name, and it asks for the password on the same line.
bool LoginProgram(const std::string& name)
{
    const std::string getty = "getty";
    return name == "login" || (name.size() >= getty.size() &&
                               name.compare(name.size() - getty.size(), getty.size(), getty) == 0);
}

// The last part of the first word of PROC/PID/cmdline: the name the program was started by,
// which PID/comm cuts to 15 bytes.
std::string StartedAs(const std::string& folder)
{
    const std::string line = SmallFileText(folder + "/cmdline");
    const std::string first = line.substr(0, line.find('\0'));
    return first.substr(first.rfind('/') + 1);
}

// Whether one of the descriptors of PID/fd holds the device, as the search for holders decides.
// Only root and the process's own user may look at them.
bool HoldsThroughDescriptor(const std::string& procRoot, const DeviceHolder& process,
                            const CharacterDevice& device)
{
    DIR* descriptors = opendir((procRoot + "/" + std::to_string(process.pid) + "/fd").c_str());
    if (descriptors == nullptr) {
        return false;
    }
    bool holds = false;
    while (const dirent* entry = readdir(descriptors)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.size() > 10 ||
            name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        DeviceHolder one = process;
        one.fd = static_cast<int>(std::stol(name));
        if (DescriptorHolds(procRoot, one, device)) {
            holds = true;
            break;
        }
    }
    closedir(descriptors);
    return holds;
}

// The words of the kernel command line as the kernel splits them: at blanks, a double-quoted
// stretch being part of its word, without the quotes; up to "--", after which the words are
// init's.
std::vector<std::string> KernelWords(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (const char c : line) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\0')) {
            if (inWord && word == "--") {
                return words;
            }
            if (inWord) {
                words.push_back(word);
            }
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord && word != "--") {
        words.push_back(word);
    }
    return words;
}

} // namespace

ConsoleUse FindConsoleUse(const SystemRoots& roots, const std::string& path)
{
    ConsoleUse use;
    const std::string node = UnderRoot(roots, path);
    CharacterDevice device;
    if (!CharacterDeviceAt(node, &device)) {
        return use;
    }
    for (const pid_t pid : ProcessIds(roots.proc)) {
        const std::string folder = roots.proc + "/" + std::to_string(pid);
        const DeviceHolder process{pid, FirstLine(folder + "/comm"), -1, 0};
        // The number alone does not tell a pseudo-terminal of one devpts instance from its
        // namesake in another; no serial port is a pseudo-terminal.
        const bool onTerminal = ReadProcessStat(folder).terminal == device.number;
        if (LoginProgram(process.program)) {
            if (RunBySystem(folder) &&
                (onTerminal || HoldsThroughDescriptor(roots.proc, process, device))) {
                use.processes.push_back(process);
            }
        } else if (onTerminal && RunBySystem(folder) && LoginProgram(StartedAs(folder))) {
            // PID/cmdline comes last and for few: reading it waits for the process's memory
            // map, which a process stuck on a file system may hold.
            use.processes.push_back(process);
        }
    }

    const std::string prefix = "console=";
    for (const std::string& word : KernelWords(SmallFileText(roots.proc + "/cmdline"))) {
        if (word.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        // console=NAME[,OPTIONS]: NAME is a terminal's name, never a path.
        const std::string name = word.substr(prefix.size(), word.find(',') - prefix.size());
        struct stat console {
        };
        if (name.empty() || name.find('/') != std::string::npos) {
            continue;
        }
        if (stat(UnderRoot(roots, "/dev/" + name).c_str(), &console) == 0 &&
            S_ISCHR(console.st_mode) && console.st_rdev == device.number) {
            use.kernelConsoles.push_back(word);
        }
    }
    return use;
}
