#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "common/value_names.h"
#include "platform/machine/machine_root.h"
#include "platform/registry/registry_store.h"
#include "platform/testsupport/programs.h"
#include "platform/testsupport/temp_root.h"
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

    struct Refused {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* reason;
    } refused[] = {
        {"a regular file", {"port", "COM2", file.string()}, 1, "a regular file, not a serial device"},
        {"a folder", {"port", "COM2", root.path().string()}, 1, "a folder"},
        {"a missing device", {"port", "COM2", "/dev/no-such-port"}, 1, "No such file"},
        {"COM5", {"port", "COM5", "/dev/null"}, 2, "usage"},
        {"no device", {"port", "COM2"}, 2, "usage"},
        {"COM name with more", {"port", "COM22", "/dev/null"}, 2, "usage"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.what);
        const auto r = test::runProgram("kvreg", c.args);
        EXPECT_EQ(r.exitCode, c.status);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(fs::symlink_status(machine::comLink(2))));
        EXPECT_FALSE(korvalenValue(reg::kPort).has_value());
    }

    // A link already there is replaced (a pseudo-terminal is a serial device as far as we care:
    // /dev/null stands for one); the values are those of COM2 in the table.
    fs::create_symlink("/dev/old-port", machine::comLink(2));
    const auto r = test::runProgram("kvreg", {"port", "com2", "/dev/null"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(fs::read_symlink(machine::comLink(2)), "/dev/null");
    EXPECT_EQ(korvalenValue(reg::kPort), registry::binaryValue({0x02, 0xF8}));
    EXPECT_EQ(korvalenValue(reg::kIrq), registry::binaryValue({0x00, 0x03}));
    EXPECT_EQ(registry::textOf(*korvalenValue(reg::kCfgCom)), "COM2");
    EXPECT_EQ(registry::textOf(*korvalenValue(reg::kCfgPort)), "2F8H");
    EXPECT_EQ(korvalenValue(reg::kIsComUserDef), registry::dwordValue(0));
    EXPECT_NE(r.out.find("2F8H, IRQ 3"), std::string::npos) << r.out;

    // The user's own file at a link's place stays, and so do the values.
    std::ofstream(machine::comLink(3)) << "mine";
    const auto kept = test::runProgram("kvreg", {"port", "COM3", "/dev/null"});
    EXPECT_EQ(kept.exitCode, 1);
    EXPECT_NE(kept.err.find("other than a link"), std::string::npos) << kept.err;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(machine::comLink(3))));
    EXPECT_EQ(registry::textOf(*korvalenValue(reg::kCfgCom)), "COM2");
}

TEST(KvregProgram, PortNeedsAnInstalledRoot) {
    test::TempMachineRoot dir;
    setenv("KORVALEN_ROOT", (dir.path() / "root").c_str(), 1);
    auto missing = test::runProgram("kvreg", {"port", "COM1", "/dev/null"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_FALSE(fs::exists(dir.path() / "root"));

    ASSERT_EQ(test::runProgram("kvreg", {"import", "-"}, "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n").exitCode, 0);
    auto noTable = test::runProgram("kvreg", {"port", "COM1", "/dev/null"});
    EXPECT_EQ(noTable.exitCode, 1);
    EXPECT_NE(noTable.err.find("kvreg install"), std::string::npos) << noTable.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(machine::comLink(1))));
}

// A root restored from `kvreg export` holds the registry but not the installation's files: an
// install completes it and keeps the restored values.
TEST(KvregProgram, InstallCompletesARestoredBackup) {
    test::TempMachineRoot dir;
    setenv("KORVALEN_ROOT", (dir.path() / "old").c_str(), 1);
    ASSERT_EQ(test::runProgram("kvreg", {"install"}).exitCode, 0);
    ASSERT_EQ(test::runProgram("kvreg", {"port", "COM3", "/dev/null"}).exitCode, 0);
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
