// The log file as a service's log: whole lines on a full disk, nothing followed or waited on at
// its path, a rotation another user cannot turn against it, strangers' lines limited.
#include "platform/host/log_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/event_loop.h"
#include "platform/host/json_log.h"
#include "platform/host/repeated_line.h"
#include "platform/machine/machine_root.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace kv::host {
namespace {

constexpr uid_t kOtherUid = 65534;

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The notices written (one line each), read back from a temporary stream.
struct Notices {
    std::FILE* stream = std::tmpfile();
    ~Notices() { std::fclose(stream); }
    std::string text() const {
        std::fflush(stream);
        std::string out;
        std::rewind(stream);
        for (int c; (c = std::fgetc(stream)) != EOF;) out.push_back(char(c));
        return out;
    }
};

class LogFileTest : public ::testing::Test {
protected:
    test::TempMachineRoot root_;
    fs::path dir_ = root_.path();
    fs::path path_ = dir_ / "kvd.log";
};

// Something put at the log path is refused in one line; the host goes on, counting the lines,
// and the thing at the path is left as it was. Once a file of the user's can be had there (after
// SIGHUP), it starts with the count.
TEST_F(LogFileTest, AnythingButARegularFileOfTheUsersIsRefusedInOneLine) {
    struct Case {
        const char* what;
        void (*plant)(const fs::path& path, const fs::path& dir);
        const char* says;
        bool needsRoot = false;
    } cases[] = {
        {"a link to a file of the user's",
         [](const fs::path& p, const fs::path& dir) {
             std::ofstream(dir / "victim") << "kept\n";
             fs::create_symlink(dir / "victim", p);
         },
         "it is a symbolic link"},
        {"a dangling link",
         [](const fs::path& p, const fs::path& dir) { fs::create_symlink(dir / "made-by-nobody", p); },
         "it is a symbolic link"},
        {"a FIFO nobody reads",
         [](const fs::path& p, const fs::path&) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); }, "it is a FIFO"},
        {"a folder", [](const fs::path& p, const fs::path&) { fs::create_directory(p); }, "it is a folder"},
        {"another user's file",
         [](const fs::path& p, const fs::path&) {
             std::ofstream(p) << "theirs\n";
             ASSERT_EQ(chown(p.c_str(), kOtherUid, kOtherUid), 0);
         },
         "it is a file of uid 65534", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && geteuid() != 0) continue;  // only root can give a file away
        c.plant(path_, dir_);
        Notices notices;
        LogFile file(path_.string(), 0, {}, notices.stream);
        ASSERT_NO_THROW(file.open());
        file.append("{\"kind\":\"one\"}\n");
        file.append("{\"kind\":\"two\"}\n");
        file.reopen();  // SIGHUP with the thing still there: refused again, said once
        file.append("{\"kind\":\"three\"}\n");
        EXPECT_EQ(file.dropped(), 3u);
        const auto said = linesOf(notices.text());
        ASSERT_EQ(said.size(), 1u) << notices.text();
        EXPECT_NE(said[0].find("refused the log " + path_.string() + ": " + c.says), std::string::npos)
            << said[0];
        if (fs::exists(dir_ / "victim")) {
            EXPECT_EQ(readAll(dir_ / "victim"), "kept\n");
        }
        EXPECT_FALSE(fs::is_regular_file(dir_ / "made-by-nobody"));

        fs::remove(path_);
        file.reopen();
        file.append("{\"kind\":\"four\"}\n");
        EXPECT_EQ(readAll(path_),
                  std::string("{\"kind\":\"log\",\"event\":\"dropped\",\"lines\":3,\"reason\":"
                              "\"refused: ") +
                      c.says + ", not a regular file of yours\"}\n{\"kind\":\"four\"}\n");
        fs::remove(path_);
        fs::remove(dir_ / "victim");
    }
}

TEST_F(LogFileTest, AFolderThatCannotBeReachedStopsTheStart) {
    LogFile file((dir_ / "no-such-dir" / "kvd.log").string(), 0);
    try {
        file.open();
        FAIL() << "opened";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), ("cannot write the log " + (dir_ / "no-such-dir" / "kvd.log").string() +
                                ": No such file or directory")
                                   .c_str());
    }
}

// run/ swapped for a link to a folder elsewhere: the file is still made in run/ as held.
TEST_F(LogFileTest, TheRootsRunFolderIsReachedAsHeldNotByItsPath) {
    machine::ensureRoot();
    const fs::path run = machine::runDir();
    LogFile file((run / "kvd.log").string(), 0, machine::heldFolderFor(run));
    file.open();
    file.append("{\"kind\":\"before\"}\n");
    const fs::path outside = dir_ / "outside";
    fs::create_directory(outside);
    fs::rename(run, dir_ / "run.held");
    fs::create_directory_symlink(outside, run);
    fs::remove(dir_ / "run.held" / "kvd.log");  // so that the reopen makes it anew
    file.reopen();
    file.append("{\"kind\":\"after\"}\n");
    EXPECT_FALSE(fs::exists(outside / "kvd.log"));
    EXPECT_EQ(readAll(dir_ / "run.held" / "kvd.log"), "{\"kind\":\"after\"}\n");
}

// Another user's folder (or link) at FILE.1 must not make each rotation cost the live log: the
// log keeps its lines, takes no more past its bound, says so once, and rotates once it can.
TEST_F(LogFileTest, ARotationThatCannotBeMadeKeepsTheLiveLog) {
    struct Case {
        const char* what;
        void (*plant)(const fs::path& old, const fs::path& dir);
        const char* says;
    } cases[] = {
        {"a folder", [](const fs::path& old, const fs::path&) { fs::create_directory(old); }, "is a folder"},
        {"a link",
         [](const fs::path& old, const fs::path& dir) {
             std::ofstream(dir / "victim") << "kept\n";
             fs::create_symlink(dir / "victim", old);
         },
         "is a symbolic link"},
    };
    const std::string line = "{\"kind\":\"line\",\"n\":\"0123456789\"}\n";  // 33 bytes
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path old = path_.string() + ".1";
        c.plant(old, dir_);
        Notices notices;
        LogFile file(path_.string(), 100, {}, notices.stream);
        file.open();
        for (int i = 0; i < 10; ++i) file.append(line);
        EXPECT_EQ(readAll(path_), line + line + line);  // three fit in 100 bytes; nothing was cut
        EXPECT_EQ(file.dropped(), 7u);
        ASSERT_EQ(linesOf(notices.text()).size(), 1u) << notices.text();
        EXPECT_NE(notices.text().find("cannot rotate the log " + path_.string() + ": " + old.string() + " " +
                                      c.says),
                  std::string::npos)
            << notices.text();
        if (fs::exists(dir_ / "victim")) {
            EXPECT_EQ(readAll(dir_ / "victim"), "kept\n");
        }

        fs::remove(old);
        file.reopen();  // SIGHUP (or the next check, a few hundred lines on) tries again
        file.append(line);
        EXPECT_EQ(readAll(old), line + line + line);
        EXPECT_EQ(readAll(path_),
                  "{\"kind\":\"log\",\"event\":\"dropped\",\"lines\":7,\"reason\":\"past the "
                  "size bound: the log could not be rotated\"}\n" +
                      line);
        fs::remove(old);
        fs::remove(path_);
        fs::remove(dir_ / "victim");
    }
}

// Every line of the file is one JSON object.
void expectEveryLineJson(const std::string& text) {
    ASSERT_TRUE(text.empty() || text.back() == '\n');
    for (const std::string& l : linesOf(text)) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(l), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << l;
        EXPECT_TRUE(doc.isObject()) << l;
    }
}

// A small tmpfs of this test's own (a mount namespace of its own, gone with the process).
bool mountSmallTmpfs(const fs::path& at, const char* size) {
    if (unshare(CLONE_NEWNS) != 0) return false;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    const std::string options = std::string("size=") + size + ",mode=0700";
    return mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// A disk that fills up under the log and is freed again: no half line, no glued line, and the
// lines that did not fit are counted in the file.
TEST_F(LogFileTest, AFullDiskDropsWholeLinesAndCountsThem) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
    const fs::path disk = dir_ / "disk";
    fs::create_directory(disk);
    ASSERT_TRUE(mountSmallTmpfs(disk, "64k")) << std::strerror(errno);
    struct Unmount {
        fs::path at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    const fs::path path = disk / "kvd.log";
    Notices notices;
    LogFile file(path.string(), 0, {}, notices.stream);
    JsonLog log;
    log.setFile(&file);
    file.open();
    // 64 KiB in lines of about 70 bytes: the disk is full long before 2000 of them, and pages
    // fill in the middle of lines.
    int n = 0;
    for (; n < 2000; ++n) log.write("event", {{"n", n}, {"text", std::string("touch at x 16384 y 32768")}});
    const uint64_t dropped = file.dropped();
    EXPECT_GT(dropped, 0u);
    expectEveryLineJson(readAll(path));
    EXPECT_EQ(linesOf(notices.text()).size(), 1u) << notices.text();
    EXPECT_NE(notices.text().find("cannot write the log " + path.string() + ": No space left on device"),
              std::string::npos)
        << notices.text();

    // Space comes back (the old lines moved away, say): the next line follows the count.
    const uint64_t written = linesOf(readAll(path)).size();
    EXPECT_EQ(written + dropped, 2000u);
    std::ofstream(path, std::ios::trunc).close();
    log.write("event", {{"n", n}});
    EXPECT_EQ(readAll(path),
              "{\"kind\":\"log\",\"event\":\"dropped\",\"lines\":" + std::to_string(dropped) +
                  ",\"reason\":\"No space left on device\"}\n{\"kind\":\"event\",\"n\":2000}\n");
    EXPECT_EQ(file.dropped(), 0u);
}

// A stranger connecting a thousand times costs a few lines and one with the count.
TEST(RepeatedLine, AFloodIsAFewLinesAndACount) {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    JsonLog log(out);
    EventLoop loop;
    {
        RepeatedLine refused(loop, log, "refused", 3, std::chrono::seconds(1));
        for (int i = 0; i < 1000; ++i) refused.write({{"uid", 65534}, {"pid", i}});
        loop.after(std::chrono::milliseconds(1500), [&] { loop.quit(0); });
        loop.run();
        refused.write({{"uid", 65534}, {"pid", 1000}});  // a new period: written again
    }
    std::fclose(out);
    EXPECT_EQ(std::string(text, size),
              "{\"kind\":\"refused\",\"uid\":65534,\"pid\":0}\n"
              "{\"kind\":\"refused\",\"uid\":65534,\"pid\":1}\n"
              "{\"kind\":\"refused\",\"uid\":65534,\"pid\":2}\n"
              "{\"kind\":\"refused\",\"repeated\":997,\"seconds\":1}\n"
              "{\"kind\":\"refused\",\"uid\":65534,\"pid\":1000}\n");
    std::free(text);
}

}  // namespace
}  // namespace kv::host
