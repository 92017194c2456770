// The device-file frames: every split of a good stream, and the garbage that must end a connection.
#include "platform/devfile/frame.h"

#include <gtest/gtest.h>

using namespace kv::devfile;
using Bytes = std::vector<uint8_t>;

TEST(FrameReader, ReassemblesFramesFromAnySplit) {
    // The three frames are one with input, one that only asks for 16 output bytes, and one with 11
    // input bytes, so the cuts fall inside headers and payloads alike.
    Request a{7, {0x01}, 0}, b{12, {}, 16}, c{10, Bytes(11, 0xAB), 0};
    Bytes stream;
    for (auto& r : {a, b, c}) {
        Bytes e = encodeRequest(r);
        stream.insert(stream.end(), e.begin(), e.end());
    }
    // Cut 0 puts the whole stream in the second feed, and cut stream.size() puts it all in the
    // first.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        RequestReader reader;
        std::vector<Request> got;
        reader.feed({stream.data(), cut});
        while (auto r = reader.next()) got.push_back(*r);
        reader.feed({stream.data() + cut, stream.size() - cut});
        while (auto r = reader.next()) got.push_back(*r);
        ASSERT_EQ(got, (std::vector<Request>{a, b, c})) << "cut at " << cut;
        EXPECT_FALSE(reader.malformed());
        EXPECT_FALSE(reader.partial());
    }
}

TEST(FrameReader, GarbageIsMalformedAndStaysSo) {
    Bytes tooLargeIn = encodeRequest({1, {}, 0});
    // inSize sits at bytes 8 to 11, after the magic and the code, little-endian, so 0x01 then 0x10
    // gives 4097, one above kMaxPayload.
    tooLargeIn[8] = 0x01;
    tooLargeIn[9] = 0x10;  // inSize 0x1001
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"text", {'G', 'E', 'T', ' ', '/'}},
        {"one wrong byte", {'X'}},
        {"wrong magic late", {'K', 'V', 'R', 'X'}},
        {"reply magic", encodeReply({0, {}})},
        {"input over the limit", tooLargeIn},
        {"output over the limit", encodeRequest({12, {}, kMaxPayload + 1})},
        {"good frame then garbage",
         [] {
             Bytes b = encodeRequest({9, {}, 4});
             // The trailing zero cannot begin a request magic, so the good frame decodes and the
             // stream still turns malformed.
             b.push_back(0);
             return b;
         }()},
    };
    for (auto& c : cases) {
        RequestReader reader;
        reader.feed(c.bytes);
        while (reader.next()) {
        }
        EXPECT_TRUE(reader.malformed()) << c.what;
        // Even a well-formed frame must not come out once the reader is malformed.
        reader.feed(encodeRequest({12, {}, 16}));
        EXPECT_FALSE(reader.next()) << c.what;
    }
}

TEST(FrameReader, PartialFramesWaitAndRepliesRoundTrip) {
    RequestReader reader;
    Bytes head = encodeRequest({2, {1, 2, 3, 4}, 0});
    // Dropping the last input byte leaves the frame short, so the reader must wait rather than
    // fail.
    head.resize(head.size() - 1);
    reader.feed(head);
    EXPECT_FALSE(reader.next());
    EXPECT_TRUE(reader.partial());
    EXPECT_FALSE(reader.malformed());

    ReplyReader replies;
    Reply r{50, {9, 8, 7}};
    replies.feed(encodeReply(r));
    EXPECT_EQ(replies.next(), r);
}
