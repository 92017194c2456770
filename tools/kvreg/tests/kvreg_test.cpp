#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "common/value_names.h"
#include "platform/machine/machine_root.h"
#include "platform/registry/registry_store.h"
#include "tests/support/programs.h"
#include "tests/support/temp_root.h"
#include "tests/support/terminal_fixtures.h"
#include "tests/support/unprivileged_user.h"
#include "tools/kvreg/installation.h"
#include "tools/kvreg/program_copy.h"

namespace kv {
namespace {

using registry::Hive;

TEST(Installation, FreshRootGetsTheInstallersValues) {
    test::TempMachineRoot root;
    auto report = install::installMachine(false);
    EXPECT_TRUE(report.registryWritten);
    registry::RegistryStore store(machine::registryFile());
    auto text = [&](const char* name) {
        return registry::textOf(*store.query(Hive::LocalMachine, reg::kKorvalenKey, name));
    };
    EXPECT_EQ(text("COM3_ADDR"), "3E8H");
    EXPECT_EQ(text("InstallDir"), "C:\\Program Files\\Korvalen");
    EXPECT_EQ(store.query(Hive::LocalMachine, reg::kKorvalenKey, "Restart"), registry::dwordValue(0));
    EXPECT_EQ(store.query(Hive::LocalMachine, reg::kKorvalenKey, "Swap"), registry::binaryValue({0, 0}));
    EXPECT_EQ(registry::textOf(*store.query(Hive::LocalMachine, reg::kWindowsVersionKey, "VersionNumber")),
              "4.10.2222");
    for (int n = 1; n <= 4; ++n)  // no port is given a device: ttyS0 may well be the console
        EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::symlink_status(machine::comLink(n)))) << n;
    EXPECT_EQ(std::filesystem::file_size(machine::windowsDir() / "Cursors" / "Blank.cur"),
              install::blankCursorFile().size());
}

TEST(Installation, ExistingValuesAreKeptUnlessForced) {
    test::TempMachineRoot root;
    install::installMachine(false);
    {
        registry::RegistryStore store(machine::registryFile());
        store.set(Hive::LocalMachine, reg::kKorvalenKey, "COM1_IRQ", registry::textValue("5", false));
    }
    EXPECT_FALSE(install::installMachine(false).registryWritten);
    registry::RegistryStore store(machine::registryFile());
    EXPECT_EQ(registry::textOf(*store.query(Hive::LocalMachine, reg::kKorvalenKey, "COM1_IRQ")), "5");
    EXPECT_TRUE(install::installMachine(true).registryWritten);
    EXPECT_EQ(registry::textOf(*store.query(Hive::LocalMachine, reg::kKorvalenKey, "COM1_IRQ")), "4");
}

// A key that programs created before any installation ("Vxd Init" from a driver that found no
// port, a value set by hand) is not an installation: the missing values are added, the rest kept.
TEST(Installation, KeyWithoutTheInstallationsValuesIsCompleted) {
    test::TempMachineRoot root;
    machine::ensureRoot();
    {
        registry::RegistryStore store(machine::registryFile());
        store.createKey(Hive::LocalMachine, reg::kKorvalenKey);
        store.set(Hive::LocalMachine, reg::kKorvalenKey, "Vxd Init", registry::textValue("Fail", true));
        store.set(Hive::LocalMachine, reg::kKorvalenKey, "COM1_IRQ", registry::textValue("5", false));
    }
    auto report = install::installMachine(false);
    EXPECT_TRUE(report.registryWritten);
    EXPECT_EQ(report.valuesKept, 1);
    registry::RegistryStore store(machine::registryFile());
    auto text = [&](const char* name) {
        return registry::textOf(*store.query(Hive::LocalMachine, reg::kKorvalenKey, name));
    };
    EXPECT_EQ(text("InstallDir"), "C:\\Program Files\\Korvalen");
    EXPECT_EQ(text("COM1_IRQ"), "5");
    EXPECT_EQ(text("Vxd Init"), "Fail");
    EXPECT_EQ(store.query(Hive::LocalMachine, reg::kKorvalenKey, "X1"), registry::binaryValue({0, 3}));
    EXPECT_FALSE(install::installMachine(false).registryWritten);
}

// The program itself: a bad line names its number and imports nothing; export writes REGEDIT4.
TEST(KvregProgram, ImportRefusesBadFileAndExportWritesRegedit4) {
    test::TempMachineRoot root;
    auto file = root.path() / "bad.reg";
    std::ofstream(file) << "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\T]\n\"a\"=dword:1\n\"b\"=oops\n";
    auto bad = test::runProgram("kvreg", {"import", file.string()});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find(":4:"), std::string::npos) << bad.err;
    registry::RegistryStore store(machine::registryFile());
    EXPECT_FALSE(store.keyExists(Hive::LocalMachine, "SOFTWARE\\T"));

    auto good = test::runProgram("kvreg", {"import", "-"},
                                 "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"n\"=dword:0000000a\n");
    EXPECT_EQ(good.exitCode, 0) << good.err;
    auto exported = test::runProgram("kvreg", {"export", "HKEY_CURRENT_USER\\x"});
    EXPECT_EQ(exported.exitCode, 0);
    EXPECT_EQ(exported.out, "REGEDIT4\n\n[HKEY_CURRENT_USER\\X]\n\"n\"=dword:0000000a\n");
    EXPECT_EQ(test::runProgram("kvreg", {"export", "HKEY_CURRENT_USER\\nothing"}).exitCode, 1);
}

// Advanced detection starts InstallDir\kvdetect.exe and Apply InstallDir\SideKey.exe: the
// installation copies the programs installed beside kvreg there, and leaves alone what it did not
// make.
TEST(KvregProgram, InstallPutsOurProgramsIntoTheProgramFolder) {
    namespace fs = std::filesystem;
    auto contents = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string script = "#!/bin/sh\n";
    const std::string oldCopy = std::string(
                                    "\x7F"
                                    "ELF") +
                                "an earlier copy";
    struct Case {
        const char* name;
        const std::string* before;  // nullptr: nothing there
        bool force;
        bool renewed;  // the installed program afterwards
    } cases[] = {
        {"fresh root", nullptr, false, true},
        {"someone else's file is kept, even forced", &script, true, false},
        {"an earlier copy is kept without --force", &oldCopy, false, false},
        {"an earlier copy is renewed with --force", &oldCopy, true, true},
    };
    for (const install::ProgramCopy& copy : {install::kDetectProgram, install::kSideKeyProgram}) {
        const std::string installed = contents(test::binDir() / copy.program);
        ASSERT_FALSE(installed.empty()) << copy.program;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(copy.windowsName) + ": " + c.name);
            test::TempMachineRoot root;
            const fs::path folder = root.path() / "Program Files" / "Korvalen";
            const fs::path program = folder / copy.windowsName;
            fs::create_directories(folder);
            if (c.before) std::ofstream(program, std::ios::binary) << *c.before;
            std::vector<std::string> args{"install"};
            if (c.force) args.push_back("--force");
            const auto r = test::runProgram("kvreg", args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(contents(program), c.renewed ? installed : *c.before);
            EXPECT_EQ(r.out.find("created " + program.string()) != std::string::npos, c.renewed) << r.out;
            // The two programs and nothing left over.
            EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
            if (c.renewed) {
                EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
            }
        }
    }
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// Export only reads: on a root that is missing or has no registry it says why in one line, exits
// 1 and creates nothing; while another program holds the write lock it exports all the same.
TEST(KvregProgram, ExportCreatesNothingAndNeverWaitsForAWriter) {
    test::TempMachineRoot dir;
    const auto root = dir.path() / "root";
    setenv("KORVALEN_ROOT", root.c_str(), 1);
    struct Case {
        const char* what;
        const char* reason;
    } cases[] = {{"missing root", "does not exist"}, {"root without a registry", "no registry"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = test::runProgram("kvreg", {"export"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(r.out.empty());
        EXPECT_FALSE(std::filesystem::exists(machine::registryFile()));
        std::filesystem::create_directory(root);
        std::filesystem::permissions(root, std::filesystem::perms::owner_all);
    }
    EXPECT_TRUE(std::filesystem::is_empty(root));

    install::installMachine(false);
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(machine::registryFile().c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto held = test::runProgram("kvreg", {"export", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvalen"});
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    EXPECT_EQ(held.exitCode, 0) << held.err;
    EXPECT_NE(held.out.find("\"COM1_IRQ\"=\"4\""), std::string::npos) << held.out;
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

namespace fs = std::filesystem;

// A pseudo-terminal of the test's own: a serial line kvd would take.
class OwnPty {
public:
    OwnPty() : master_(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        name_ = ptsname(master_);
    }
    ~OwnPty() {
        if (master_ >= 0) close(master_);
    }
    OwnPty(const OwnPty&) = delete;
    OwnPty& operator=(const OwnPty&) = delete;
    const std::string& name() const { return name_; }

private:
    int master_;
    std::string name_;
};

std::optional<registry::Value> korvalenValue(const char* name) {
    registry::RegistryStore store(machine::registryFile());
    return store.query(Hive::LocalMachine, reg::kKorvalenKey, name);
}

// `kvreg port COMn DEVICE` gives the driver its port from the installation's port table and links
// COMn to the device; what is not a serial device, a bad COM name and a root without the table are
// refused with nothing changed.
TEST(KvregProgram, PortLinksTheDeviceAndStoresThePortOfTheTable) {
    test::TempMachineRoot root;
    ASSERT_EQ(test::runProgram("kvreg", {"install"}).exitCode, 0);
    const fs::path file = root.path() / "plain-file";
    std::ofstream(file) << "x";
    const OwnPty line, console, his;
    ASSERT_FALSE(line.name().empty());
    // The kernel's console on a serial port, as /sys/class/tty/console/active would list it.
    test::ActiveConsoles consoles;
    consoles.set("tty0 " + console.name().substr(5));
    // Another user's terminal window (tests run as root, which can give it away).
    const bool given = chown(his.name().c_str(), test::kUnprivilegedId, gid_t(-1)) == 0;

    struct Refused {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* reason;
    } refused[] = {
        {"a regular file", {"port", "COM2", file.string()}, 1, "a regular file, not a serial device"},
        {"a folder", {"port", "COM2", root.path().string()}, 1, "a folder"},
        {"a missing device", {"port", "COM2", "/dev/no-such-port"}, 1, "No such file"},
        // What kvd would refuse, with kvd's reason.
        {"/dev/null",
         {"port", "COM2", "/dev/null"},
         1,
         "/dev/null: not a terminal device; kvd would refuse it"},
        {"/dev/zero", {"port", "COM2", "/dev/zero"}, 1, "not a terminal device"},
        {"/dev/ptmx", {"port", "COM2", "/dev/ptmx"}, 1, "the pseudo-terminal multiplexer (/dev/ptmx)"},
        {"the system console", {"port", "COM2", "/dev/console"}, 1, "the system console"},
        {"an active console", {"port", "COM2", console.name()}, 1, "an active console of the kernel"},
        {"another user's pty", {"port", "COM2", his.name()}, 1, "a pseudo-terminal of uid 65534"},
        {"COM5", {"port", "COM5", line.name()}, 2, "usage"},
        {"no device", {"port", "COM2"}, 2, "usage"},
        {"COM name with more", {"port", "COM22", line.name()}, 2, "usage"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.what);
        if (c.args.size() > 2 && c.args[2] == his.name() && !given) {
            std::printf("skipped %s: giving a terminal away needs root\n", c.what);
            continue;
        }
        const auto r = test::runProgram("kvreg", c.args);
        EXPECT_EQ(r.exitCode, c.status);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(fs::symlink_status(machine::comLink(2))));
        EXPECT_FALSE(korvalenValue(reg::kPort).has_value());
    }

    // A link already there is replaced (a pseudo-terminal stands for the serial port); the values
    // are those of COM2 in the table.
    fs::create_symlink("/dev/old-port", machine::comLink(2));
    const auto r = test::runProgram("kvreg", {"port", "com2", line.name()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(fs::read_symlink(machine::comLink(2)), line.name());
    EXPECT_EQ(korvalenValue(reg::kPort), registry::binaryValue({0x02, 0xF8}));
    EXPECT_EQ(korvalenValue(reg::kIrq), registry::binaryValue({0x00, 0x03}));
    EXPECT_EQ(registry::textOf(*korvalenValue(reg::kCfgCom)), "COM2");
    EXPECT_EQ(registry::textOf(*korvalenValue(reg::kCfgPort)), "2F8H");
    EXPECT_EQ(korvalenValue(reg::kIsComUserDef), registry::dwordValue(0));
    EXPECT_NE(r.out.find("2F8H, IRQ 3"), std::string::npos) << r.out;

    // The user's own file at a link's place stays, and so do the values.
    std::ofstream(machine::comLink(3)) << "mine";
    const auto kept = test::runProgram("kvreg", {"port", "COM3", line.name()});
    EXPECT_EQ(kept.exitCode, 1);
    EXPECT_NE(kept.err.find("other than a link"), std::string::npos) << kept.err;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(machine::comLink(3))));
    EXPECT_EQ(registry::textOf(*korvalenValue(reg::kCfgCom)), "COM2");
}

TEST(KvregProgram, PortNeedsAnInstalledRoot) {
    test::TempMachineRoot dir;
    setenv("KORVALEN_ROOT", (dir.path() / "root").c_str(), 1);
    const OwnPty line;
    auto missing = test::runProgram("kvreg", {"port", "COM1", line.name()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_FALSE(fs::exists(dir.path() / "root"));

    ASSERT_EQ(test::runProgram("kvreg", {"import", "-"}, "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n").exitCode, 0);
    auto noTable = test::runProgram("kvreg", {"port", "COM1", line.name()});
    EXPECT_EQ(noTable.exitCode, 1);
    EXPECT_NE(noTable.err.find("kvreg install"), std::string::npos) << noTable.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(machine::comLink(1))));
}

// A USB adapter's stable name is taken while the adapter is unplugged, saying so.
TEST(KvregProgram, PortTakesAMissingByIdNameWithAWarning) {
    test::TempMachineRoot root;
    ASSERT_EQ(test::runProgram("kvreg", {"install"}).exitCode, 0);
    const std::string byId = "/dev/serial/by-id/usb-Korvalen_not_plugged-if00-port0";
    const auto r = test::runProgram("kvreg", {"port", "COM1", byId});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("kvreg: warning: " + byId + " is not there now: the adapter is not plugged in"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(fs::read_symlink(machine::comLink(1)), byId);
    EXPECT_EQ(korvalenValue(reg::kPort), registry::binaryValue({0x03, 0xF8}));
}

// No program makes any part of a root it then refuses: kvreg install and import on a root below
// a folder others can write leave nothing there.
TEST(KvregProgram, ARefusedRootIsNotMade) {
    test::TempMachineRoot dir;
    const fs::path open = dir.path() / "open";
    fs::create_directory(open);
    ::chmod(open.c_str(), 0777);
    setenv("KORVALEN_ROOT", (open / "a" / "b" / "root").c_str(), 1);
    for (const auto& args : {std::vector<std::string>{"install"}, std::vector<std::string>{"import", "-"}}) {
        SCOPED_TRACE(args[0]);
        const auto r = test::runProgram("kvreg", args, "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("which group or others can write: run chmod go-w " + open.string()),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(fs::is_empty(open)) << "nothing made";
    }
}

// A root restored from `kvreg export` holds the registry but not the installation's files: an
// install completes it and keeps the restored values.
TEST(KvregProgram, InstallCompletesARestoredBackup) {
    test::TempMachineRoot dir;
    setenv("KORVALEN_ROOT", (dir.path() / "old").c_str(), 1);
    ASSERT_EQ(test::runProgram("kvreg", {"install"}).exitCode, 0);
    const OwnPty line;
    ASSERT_EQ(test::runProgram("kvreg", {"port", "COM3", line.name()}).exitCode, 0);
    const auto backup = test::runProgram("kvreg", {"export"});
    ASSERT_EQ(backup.exitCode, 0);

    setenv("KORVALEN_ROOT", (dir.path() / "restored").c_str(), 1);
    ASSERT_EQ(test::runProgram("kvreg", {"import", "-"}, backup.out).exitCode, 0);
    const auto r = test::runProgram("kvreg", {"install"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const fs::path programs = dir.path() / "restored" / "Program Files" / "Korvalen";
    for (const fs::path& p : {programs / "kvdetect.exe", programs / "SideKey.exe",
                              machine::windowsDir() / "Cursors" / "Blank.cur"}) {
        EXPECT_TRUE(fs::is_regular_file(p)) << p;
        EXPECT_NE(r.out.find("created " + p.string()), std::string::npos) << r.out;
    }
    EXPECT_EQ(registry::textOf(*korvalenValue(reg::kCfgCom)), "COM3");
    EXPECT_EQ(korvalenValue(reg::kPort), registry::binaryValue({0x03, 0xE8}));
}

}  // namespace
}  // namespace kv
