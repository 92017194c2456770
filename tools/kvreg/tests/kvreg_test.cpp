#include "tools/kvreg/installation.h"

#include "common/value_names.h"
#include "platform/machine/machine_root.h"
#include "platform/registry/registry_store.h"
#include "platform/testsupport/programs.h"
#include "platform/testsupport/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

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

    auto good = test::runProgram("kvreg", {"import", "-"}, "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"n\"=dword:0000000a\n");
    EXPECT_EQ(good.exitCode, 0) << good.err;
    auto exported = test::runProgram("kvreg", {"export", "HKEY_CURRENT_USER\\x"});
    EXPECT_EQ(exported.exitCode, 0);
    EXPECT_EQ(exported.out, "REGEDIT4\n\n[HKEY_CURRENT_USER\\X]\n\"n\"=dword:0000000a\n");
    EXPECT_EQ(test::runProgram("kvreg", {"export", "HKEY_CURRENT_USER\\nothing"}).exitCode, 1);
}

// SideKey.exe in InstallDir is the installed sidekey itself (WinExec never follows a link out of
// the root); one that differs from the installed program, e.g. after a rebuild, is replaced.
TEST(KvregProgram, InstallPlacesTheRightClickButtonAsSideKeyExe) {
    test::TempMachineRoot root;
    namespace fs = std::filesystem;
    const fs::path placed = root.path() / "Program Files" / "Korvalen" / "SideKey.exe";
    const fs::path installed = test::binDir() / "sidekey";
    auto sameProgram = [&] {
        std::ifstream a(placed, std::ios::binary), b(installed, std::ios::binary);
        return !fs::is_symlink(placed) && fs::is_regular_file(placed) &&
               std::string(std::istreambuf_iterator<char>(a), {}) == std::string(std::istreambuf_iterator<char>(b), {});
    };
    for (const char* before : {"nothing", "same", "older"}) {
        SCOPED_TRACE(before);
        if (std::string(before) == "older") {
            fs::remove(placed);
            std::ofstream(placed) << "an older sidekey";
        }
        auto run = test::runProgram("kvreg", {"install"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(sameProgram());
        const bool reported = run.out.find("created " + placed.string()) != std::string::npos;
        EXPECT_EQ(reported, std::string(before) != "same") << run.out;
    }
}

}  // namespace
}  // namespace kv
