// Reading and writing a line: what each end of a transfer is called, on pipes (whose ends show
// every case a terminal can: empty, full, hung up, refused), and a read that signals interrupt.
#include "platform/serial/line_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "common/unique_fd.h"

namespace kv::serial {
namespace {

using End = LineTransfer::End;

struct Pipe {
    Pipe(int flags = O_NONBLOCK) {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC | flags), 0);
        in.reset(fds[0]);
        out.reset(fds[1]);
    }
    UniqueFd in, out;
};

TEST(LineIo, ReadEndsAsTheLineDoes) {
    struct Case {
        const char* what;
        size_t waiting;   // bytes on the line
        bool farEndGone;  // the writing end closed
        size_t asked;
        size_t got;
        End end;
    } cases[] = {
        {"more waiting than asked: the buffer fills", 10, false, 4, 4, End::Done},
        {"fewer waiting than asked: paused after them", 3, false, 8, 3, End::Paused},
        {"nothing waiting: paused", 0, false, 8, 0, End::Paused},
        {"nothing waiting and the far end gone: hang-up", 0, true, 8, 0, End::HangUp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pipe p;
        const std::vector<uint8_t> bytes(c.waiting, 0x5A);
        if (c.waiting) {
            ASSERT_EQ(::write(p.out.get(), bytes.data(), bytes.size()), ssize_t(c.waiting));
        }
        if (c.farEndGone) p.out.reset();
        std::vector<uint8_t> buffer(c.asked);
        const LineTransfer t = readLine(p.in.get(), buffer.data(), buffer.size());
        EXPECT_EQ(t.bytes, c.got);
        EXPECT_EQ(t.end, c.end);
        EXPECT_EQ(t.lost(), c.end == End::HangUp);
    }
}

TEST(LineIo, ReadFailsWithTheSystemsError) {
    Pipe p;
    uint8_t byte = 0;
    const LineTransfer t = readLine(p.out.get(), &byte, 1);  // the writing end cannot be read
    EXPECT_EQ(t.end, End::Failed);
    EXPECT_EQ(t.error, EBADF);
    EXPECT_TRUE(t.lost());
}

TEST(LineIo, WriteTakesWhatTheLineTakesThenPauses) {
    Pipe p;
    const int capacity = ::fcntl(p.out.get(), F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    const std::vector<uint8_t> data(size_t(capacity) + 100, 0xA5);
    LineTransfer t = writeLine(p.out.get(), data.data(), data.size());
    EXPECT_EQ(t.end, End::Paused);
    EXPECT_EQ(t.bytes, size_t(capacity));
    EXPECT_FALSE(t.lost());

    std::vector<uint8_t> drained(data.size());
    ASSERT_EQ(readLine(p.in.get(), drained.data(), drained.size()).bytes, size_t(capacity));
    t = writeLine(p.out.get(), data.data(), 100);
    EXPECT_EQ(t.end, End::Done);
    EXPECT_EQ(t.bytes, 100u);
}

TEST(LineIo, WriteToALineWhoseFarEndIsGoneFails) {
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
    Pipe p;
    p.in.reset();
    const uint8_t byte = 1;
    const LineTransfer t = writeLine(p.out.get(), &byte, 1);
    ::sigaction(SIGPIPE, &old, nullptr);
    EXPECT_EQ(t.end, End::Failed);
    EXPECT_EQ(t.error, EPIPE);
    EXPECT_TRUE(t.lost());
}

std::atomic<int> interruptions{0};
void countInterruption(int) {
    interruptions.fetch_add(1);
}

// A read a signal interrupts is made again: it still returns what comes after. The reader waits in
// a blocking read; signals are sent to its thread until it has been interrupted a few times (a
// handler without SA_RESTART, so that read itself returns EINTR), and only then do bytes come.
TEST(LineIo, ReadInterruptedBySignalsIsMadeAgain) {
    struct sigaction count {
    }, old{};
    count.sa_handler = countInterruption;  // no SA_RESTART
    ASSERT_EQ(::sigaction(SIGUSR1, &count, &old), 0);
    Pipe p(0);  // blocking, so that the reader waits in read()
    interruptions = 0;
    const pthread_t reader = ::pthread_self();
    std::thread sender([&] {
        while (interruptions.load() < 3) {
            ::pthread_kill(reader, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const uint8_t bytes[2] = {1, 2};
        (void)!::write(p.out.get(), bytes, sizeof bytes);
    });
    uint8_t buffer[8] = {};
    const LineTransfer t = readLine(p.in.get(), buffer, sizeof buffer);
    sender.join();
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_GE(interruptions.load(), 3);
    EXPECT_EQ(t.bytes, 2u);
    EXPECT_EQ(t.end, End::Paused);
    EXPECT_EQ(buffer[1], 2);
}

}  // namespace
}  // namespace kv::serial
