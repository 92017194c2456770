/*
 * Checks that encodeKvMouseCfg lays a KvMouseRecord into a fixed byte block and decodeKvMouseCfg
 * reads it back. It also checks that texts longer than four characters are cut, and that a block
 * with a changed magic or version byte decodes to nothing.
 */
#include "common/kvmouse_cfg.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(KvMouseCfgRecord, RecordIsLaidOutByteForByte) {
    const KvMouseRecord r{3, 4, "3509", 19200, "1A2B"};
    const KvMouseCfgBytes b = encodeKvMouseCfg(r);
    // 19200 is 0x4B00, so bytes 12 to 15 read 00 4B 00 00, low byte first.
    const KvMouseCfgBytes expected{'K', 'V', 'D',  'T',  1,    '3',  '5', '0', '9', 3,
                                   0,   4,   0x00, 0x4B, 0x00, 0x00, '1', 'A', '2', 'B'};  // the rest zero
    EXPECT_EQ(b, expected);
    EXPECT_EQ(decodeKvMouseCfg(b), r);
}

TEST(KvMouseCfgRecord, ShortTextsAndForeignRecords) {
    struct Case {
        const char* name;
        KvMouseRecord in;
        KvMouseRecord out;
    } cases[] = {
        {"no firmware", {1, 4, "3306", 1200, ""}, {1, 4, "3306", 1200, ""}},
        {"over-long texts are cut", {2, 3, "370899", 9600, "123456"}, {2, 3, "3708", 9600, "1234"}},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeKvMouseCfg(encodeKvMouseCfg(c.in)), c.out) << c.name;

    KvMouseCfgBytes foreign = encodeKvMouseCfg(cases[0].in);
    foreign[0] = 'X';
    EXPECT_EQ(decodeKvMouseCfg(foreign), std::nullopt) << "magic";
    foreign = encodeKvMouseCfg(cases[0].in);
    foreign[4] = 2;
    EXPECT_EQ(decodeKvMouseCfg(foreign), std::nullopt) << "version";
}

}  // namespace
}  // namespace kv
