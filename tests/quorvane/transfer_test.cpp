/*
 * Drives a TransferReceiver through the JSON packets a page would send and pins down its replies,
 * often byte for byte. The fixture builds packets, feeds them to Receive and records what the
 * three delivery callbacks hand on, so a test can compare the answer given to the page with what
 * was really delivered. Chunked transfers run as start, data, end: the start fixes name, chunk
 * count and mode, the data fills indexes in any order, and the end either delivers or asks for
 * what is missing. Time comes from a simulated clock, which lets batch expiry be tested without
 * waiting.
 */
#include "quorvane/transfer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/win32/win32_sim.h"
#include "platform/win32/windows.h"
#include "quorvane/packet_fields.h"
#include "tests/support/small_stack.h"

using namespace ondrel;

namespace {

// The data field is always a string, so the arguments of the large commands travel as JSON inside
// JSON: Args dumps them once and the dump here escapes them again. An empty mode leaves the field
// out altogether, which is how the default mode gets tested.
std::string Packet(const std::string& cmd, const std::string& mode, const std::string& data) {
    nlohmann::json p = {{"cmd", cmd}, {"data", data}};
    if (!mode.empty()) p["mode"] = mode;
    return p.dump();
}

std::string Args(const nlohmann::json& args) { return args.dump(); }

// One record shape serves all three callbacks. Single and large deliveries fill payload and leave
// chunks empty; file deliveries do the reverse.
struct Delivered {
    std::string kind, mode, payload, name;
    std::vector<std::string> chunks;
};

class Transfer : public ::testing::Test {
protected:
    void SetUp() override {
        win32sim::Reset();
        // The clock is made virtual before the receiver exists, so any time the receiver reads
        // stands still until a test advances it.
        win32sim::SetVirtualClock(1760000000000ll, 0);
        Make(TransferLimits());
    }
    // The simulated clock is set through free functions and would outlast the fixture, so the real
    // one is put back for whatever runs next in the process.
    void TearDown() override { win32sim::UseRealClock(); }

    // Replaces the receiver, so a test may call it again to get other limits and a state without
    // batches. Deliveries already recorded stay in delivered_.
    void Make(const TransferLimits& limits) {
        TransferDeliveries d;
        d.single = [this](const std::string& mode, const std::string& payload) {
            delivered_.push_back({"single", mode, payload, "single", {}});
        };
        d.large = [this](const std::string& mode, const std::string& payload, const std::string& name) {
            delivered_.push_back({"large", mode, payload, name, {}});
        };
        d.file = [this](const std::string& name, const std::vector<std::string>& chunks) {
            delivered_.push_back({"file", "base64", "", name, chunks});
            // Read at the time of the call, so a test can flip the flag between two batches
            // without making a new receiver.
            return fileAccepted_;
        };
        receiver_.reset(new TransferReceiver(limits, d));
    }

    TransferResult Send(const std::string& packet) {
        TransferResult r;
        receiver_->Receive(packet, r);
        return r;
    }
    // The size is a number of chunks, not of bytes: a batch started with 3 takes the indexes 0 to
    // 2.
    TransferResult Start(const std::string& name, int size, const std::string& mode = "json") {
        return Send(Packet("transferLargeStart", mode, Args({{"name", name}, {"size", size}})));
    }
    // With an empty hash the field is left out, and the chunk is sent without a checksum to
    // compare.
    TransferResult Data(const std::string& name, int index, const std::string& chunk, const std::string& mode = "json",
                        const std::string& hash = "") {
        nlohmann::json a = {{"name", name}, {"index", index}, {"data", chunk}};
        if (!hash.empty()) a["hash"] = hash;
        return Send(Packet("transferLargeData", mode, Args(a)));
    }
    TransferResult End(const std::string& name, const std::string& mode = "json") {
        return Send(Packet("transferLargeEnd", mode, Args({{"name", name}})));
    }

    std::unique_ptr<TransferReceiver> receiver_;
    std::vector<Delivered> delivered_;
    bool fileAccepted_ = true;
};

// In json mode the payload goes into the reply as a JSON value, without quotes around it; in text
// mode it goes in as an escaped string. A packet without a mode is handled as text, and the
// callback is told "text" rather than an empty mode.
TEST_F(Transfer, SinglePayloadsAreAnsweredWithTheirEnvelope) {
    TransferResult r = Send(Packet("transferSingle", "json", "{\"bodies\":[]}"));
    EXPECT_EQ(r.status, TransferResult::kCompleted);
    EXPECT_EQ(r.reply,
              R"({"type":"transfer:received","ok":true,"data":{"type":"single","mode":"json","data":{"bodies":[]}}})");
    r = Send(Packet("transferSingle", "", "line1\nline2"));
    EXPECT_EQ(r.reply,
              R"({"type":"transfer:received","ok":true,"data":{"type":"single","mode":"text","data":"line1\nline2"}})");
    ASSERT_EQ(delivered_.size(), 2u);
    EXPECT_EQ(delivered_[0].payload, "{\"bodies\":[]}");
    EXPECT_EQ(delivered_[0].mode, "json");
    EXPECT_EQ(delivered_[1].mode, "text");
    EXPECT_TRUE(nlohmann::json::accept(r.reply));
}

// A page's payload nested ten thousand levels deep is answered on a stack a fraction of a user-interface
// thread's, and goes into the reply as it came, blanks included.
TEST_F(Transfer, DeeplyNestedSinglePayloadsAreAnsweredOnASmallStack) {
    const std::size_t depth = 10000;
    const std::string deep = "{ \"a\" : " + std::string(depth, '[') + std::string(depth, ']') + " }";
    // Just one closing bracket is missing, so the fault shows only at the end of the text, after
    // the check has been through the full depth.
    const std::string unclosed = std::string(depth, '[') + std::string(depth - 1, ']');
    TransferResult taken, refused;
    // Both packets are handled inside the small stack, while the expectations run outside it, so
    // only the receiver and the packet building have to fit.
    RunOnSmallStack(256 * 1024, [&] {
        taken = Send(Packet("transferSingle", "json", deep));
        refused = Send(Packet("transferSingle", "json", unclosed));
    });
    EXPECT_EQ(taken.status, TransferResult::kCompleted);
    EXPECT_EQ(taken.reply,
              R"({"type":"transfer:received","ok":true,"data":{"type":"single","mode":"json","data":)" + deep + "}}");
    EXPECT_EQ(refused.detail, "transferSingle data is not json");
    // A single delivery for two packets: the refused one never reached the callback.
    ASSERT_EQ(delivered_.size(), 1u);
    EXPECT_EQ(delivered_[0].payload, deep);
}

TEST_F(Transfer, MalformedPacketsGetTheProtocolErrorAndChangeNothing) {
    const std::string longName(10, 'x');
    // Each row gives a packet, the command the result must name (empty if the packet has none) and
    // the exact error. Sizes must be written as integers: 3E0 is refused although it equals 3. The
    // strings built with an explicit length carry a NUL byte, so a JSON check that stopped at the
    // NUL would wrongly accept "1" or "{}".
    struct Case {
        std::string packet;
        const char* cmd;
        const char* error;
    } cases[] = {
        {R"({"data":"x"})", "", "transfer packet missing cmd"},
        {R"({"cmd":"transferSingle"})", "transferSingle", "transfer packet missing data"},
        {R"({"cmd":"transferBogus","data":""})", "transferBogus", "unknown transfer command"},
        {Packet("transferSingle", "jsons", "[]"), "transferSingle", "transferSingle mode must be json or text"},
        {Packet("transferSingle", "json", "nonsense"), "transferSingle", "transferSingle data is not json"},
        {Packet("transferSingle", "json", "{\"a\":1"), "transferSingle", "transferSingle data is not json"},
        {Packet("transferSingle", "json", std::string("1\0x", 3)), "transferSingle", "transferSingle data is not json"},
        {Packet("transferSingle", "json", std::string("{}\0", 3)), "transferSingle", "transferSingle data is not json"},
        {Packet("transferLargeStart", "json", Args({{"name", "b"}})), "transferLargeStart",
         "transferLargeStart requires name and size"},
        {Packet("transferLargeStart", "json", Args({{"name", ""}, {"size", 2}})), "transferLargeStart",
         "transferLargeStart has invalid name or size"},
        {Packet("transferLargeStart", "json", Args({{"name", "b"}, {"size", 0}})), "transferLargeStart",
         "transferLargeStart has invalid name or size"},
        {Packet("transferLargeStart", "json", Args({{"name", "b"}, {"size", -1}})), "transferLargeStart",
         "transferLargeStart has invalid name or size"},
        {Packet("transferLargeStart", "json", Args({{"name", "b"}, {"size", 4097}})), "transferLargeStart",
         "transferLargeStart size exceeds limit"},
        {Packet("transferLargeStart", "json", R"({"name":"b","size":1e308})"), "transferLargeStart",
         "transferLargeStart has invalid name or size"},
        {Packet("transferLargeStart", "json", R"({"name":"b","size":1e-300})"), "transferLargeStart",
         "transferLargeStart has invalid name or size"},
        {Packet("transferLargeStart", "json", R"({"name":"b","size":2.5})"), "transferLargeStart",
         "transferLargeStart has invalid name or size"},
        {Packet("transferLargeStart", "json", R"({"name":"b","size":3E0})"), "transferLargeStart",
         "transferLargeStart has invalid name or size"},
        {Packet("transferLargeStart", "zip", Args({{"name", "b"}, {"size", 1}})), "transferLargeStart",
         "transferLargeStart mode must be json, jsons, texts, text or base64"},
        {Packet("transferLargeData", "json", Args({{"name", "b"}, {"index", 0}})), "transferLargeData",
         "transferLargeData requires name, index and data"},
        {Packet("transferLargeData", "json", Args({{"name", "nope"}, {"index", 0}, {"data", "x"}})),
         "transferLargeData", "transferLargeData batch was not started"},
        {Packet("transferLargeData", "json", Args({{"name", "open"}, {"index", 2}, {"data", "x"}})),
         "transferLargeData", "transferLargeData index out of range"},
        {Packet("transferLargeData", "json", Args({{"name", "open"}, {"index", -1}, {"data", "x"}})),
         "transferLargeData", "transferLargeData index out of range"},
        {Packet("transferLargeData", "text", Args({{"name", "open"}, {"index", 0}, {"data", "x"}})),
         "transferLargeData", "transferLargeData mode mismatch"},
        {Packet("transferLargeEnd", "json", Args({{"nom", "open"}})), "transferLargeEnd",
         "transferLargeEnd requires name"},
        {Packet("transferLargeEnd", "json", Args({{"name", "nope"}})), "transferLargeEnd",
         "transferLargeEnd batch was not started"},
        {Packet("transferLargeEnd", "text", Args({{"name", "open"}})), "transferLargeEnd",
         "transferLargeEnd mode mismatch"},
    };
    // Several rows need this batch: with 2 chunks in json mode, index 2 is the first one out of
    // range, and a text packet for it is a mode mismatch. It must be open before the loop.
    ASSERT_EQ(Start("open", 2).status, TransferResult::kAccepted);
    // The largest size the default limits accept; the table holds 4097, the first one refused.
    EXPECT_EQ(Start("max", 4096).status, TransferResult::kAccepted);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packet);
        const TransferResult r = Send(c.packet);
        EXPECT_EQ(r.status, TransferResult::kError);
        EXPECT_EQ(r.cmd, c.cmd);
        EXPECT_EQ(r.detail, c.error);
        // None of the messages has a character that needs escaping, so the expected reply can be
        // put together by plain concatenation.
        EXPECT_EQ(r.reply, std::string("{\"type\":\"transfer:error\",\"ok\":false,\"message\":\"") + c.error + "\"}");
    }
    EXPECT_TRUE(delivered_.empty());
    // The two are "open" and "max". No refused packet opened, closed or filled a batch.
    EXPECT_EQ(receiver_->OpenBatchCount(), 2u);
    EXPECT_EQ(receiver_->HeldBytes(), 0u);
}

// The chunks are cut without regard to JSON syntax: "{\"a\":", "12" and "3}" are no documents on
// their own, and only the joined text has to parse.
TEST_F(Transfer, OutOfOrderDuplicateAndMissingChunks) {
    ASSERT_EQ(Start("b1", 3).status, TransferResult::kAccepted);
    EXPECT_EQ(Data("b1", 2, "3}").status, TransferResult::kAccepted);
    EXPECT_EQ(Data("b1", 0, "{\"a\":").status, TransferResult::kAccepted);
    EXPECT_EQ(Data("b1", 0, "{\"a\":").status, TransferResult::kAccepted);  // a repeat replaces the copy
    TransferResult r = End("b1");
    // An end with gaps is no failure: the reply lists the missing indexes, here only 1, and the
    // batch keeps chunks 0 and 2, so sending that one chunk is enough.
    EXPECT_EQ(r.status, TransferResult::kRetry);
    EXPECT_EQ(r.reply, R"({"cmd":"transferLargeRetry","data":"{\"name\":\"b1\",\"data\":[1]}"})");
    EXPECT_TRUE(delivered_.empty());
    EXPECT_EQ(Data("b1", 1, "12").status, TransferResult::kAccepted);
    r = End("b1");
    EXPECT_EQ(r.status, TransferResult::kCompleted);
    EXPECT_EQ(r.reply, R"({"cmd":"transferLargeEcho","data":"{\"name\":\"b1\"}"})");
    ASSERT_EQ(delivered_.size(), 1u);
    EXPECT_EQ(delivered_[0].payload, "{\"a\":123}");
    // The same end again: acknowledged, not delivered twice; with another mode: refused.
    EXPECT_EQ(End("b1").reply, r.reply);
    EXPECT_EQ(End("b1", "text").detail, "transferLargeEnd batch was not started");
    EXPECT_EQ(delivered_.size(), 1u);
    // A new start of that name forgets the completion.
    Start("b1", 1);
    // If the old completion were still remembered, this would be acknowledged with the echo again.
    // Instead the new batch is found without its chunk 0.
    EXPECT_EQ(End("b1").status, TransferResult::kRetry);
}

TEST_F(Transfer, ChecksumsModesAndTheCompletionMemory) {
    Start("h", 2, "text");
    // An empty chunk counts as received; the end below would otherwise ask for index 0.
    EXPECT_EQ(Data("h", 0, "", "text", "811c9dc5").status, TransferResult::kAccepted);
    EXPECT_EQ(Data("h", 1, "abc", "text", "1a47e90b").status, TransferResult::kAccepted);
    // Checksums are compared as lower-case text, so the same digits in upper case count as a
    // mismatch. The retry asks for the chunk again but leaves the good copy from the line before
    // in place, which is why the end still completes with "abc".
    const TransferResult bad = Data("h", 1, "abc", "text", "1A47E90B");
    EXPECT_EQ(bad.status, TransferResult::kRetry);
    EXPECT_EQ(bad.reply, R"({"cmd":"transferLargeRetry","data":"{\"name\":\"h\",\"data\":[1]}"})");
    EXPECT_EQ(End("h", "text").status, TransferResult::kCompleted);
    EXPECT_EQ(delivered_.back().payload, "abc");

    Start("j", 4, "jsons");
    // In jsons mode each chunk is a document of its own and the delivery is an array of them.
    // Because they are checked one by one at the end, the bad chunk can be named, and the page is
    // asked for index 3 alone.
    for (int i = 0; i < 4; ++i) Data("j", i, i == 3 ? "x1" : "{}", "jsons");
    const TransferResult retry = End("j", "jsons");
    EXPECT_EQ(retry.reply, R"({"cmd":"transferLargeRetry","data":"{\"name\":\"j\",\"data\":[3]}"})");
    Data("j", 3, "[1]", "jsons");
    End("j", "jsons");
    EXPECT_EQ(delivered_.back().payload, "[{},{},{},[1]]");

    // In texts mode the chunks become the strings of a JSON array, so the quote inside the second
    // one has to come out escaped.
    Start("t", 2, "texts");
    Data("t", 0, "a", "texts");
    Data("t", 1, "b\"c", "texts");
    End("t", "texts");
    EXPECT_EQ(delivered_.back().payload, R"(["a","b\"c"])");

    Start("n", 1, "json");
    Data("n", 0, "oops");
    // In json mode the check is on the joined text, so there is no single index to ask for and the
    // answer is an error instead of a retry.
    EXPECT_EQ(End("n").detail, "transferLargeEnd json data is not json");
    EXPECT_EQ(receiver_->OpenBatchCount(), 1u) << "the batch stays open for a resend";

    // The receiver remembers the 64 latest completions. After 65 of them, c0 has been pushed out
    // and its repeated end is refused, while c1, now the oldest, is still acknowledged.
    for (int i = 0; i < 65; ++i) {
        Start("c" + std::to_string(i), 1, "text");
        Data("c" + std::to_string(i), 0, "x", "text");
        ASSERT_EQ(End("c" + std::to_string(i), "text").status, TransferResult::kCompleted);
    }
    EXPECT_EQ(End("c0", "text").detail, "transferLargeEnd batch was not started");
    EXPECT_EQ(End("c1", "text").status, TransferResult::kCompleted);
}

TEST_F(Transfer, Base64BatchesGoToTheFilePayload) {
    Start("part.stp", 2, "base64");
    Data("part.stp", 1, "QkM=", "base64");
    Data("part.stp", 0, "QUFB", "base64");
    EXPECT_EQ(End("part.stp", "base64").status, TransferResult::kCompleted);
    ASSERT_EQ(delivered_.size(), 1u);
    // File chunks are handed over as a list, put in index order but neither joined nor decoded.
    EXPECT_EQ(delivered_[0].chunks, (std::vector<std::string>{"QUFB", "QkM="}));
    fileAccepted_ = false;
    Start("bad.stp", 1, "base64");
    Data("bad.stp", 0, "QUFB", "base64");
    const TransferResult refused = End("bad.stp", "base64");
    EXPECT_EQ(refused.detail, "transferLargeEnd base64 CAD file data could not be processed");
    EXPECT_EQ(refused.name, "bad.stp");
    // The page may have several files on the way: the refusal names the one it is about.
    EXPECT_EQ(refused.reply, R"({"type":"transfer:error","ok":false,)"
                             R"("message":"transferLargeEnd base64 CAD file data could not be processed",)"
                             R"("name":"bad.stp"})");
    // This differs from a json batch that does not parse, which stays open: after a refused file
    // the page has to begin again with a new start.
    EXPECT_EQ(receiver_->OpenBatchCount(), 0u) << "a refused file's batch is gone";
}

TEST_F(Transfer, BoundsKeepMemoryFlat) {
    TransferLimits limits;
    limits.maxPayloadBytes = 100;
    limits.maxOpenBatches = 2;
    limits.batchExpiryMs = 60000;
    Make(limits);
    EXPECT_EQ(Send(Packet("transferSingle", "text", std::string(101, 'x'))).detail,
              "transferSingle data exceeds size limit");
    Start("a", 3, "text");
    EXPECT_EQ(Data("a", 0, std::string(101, 'x'), "text").detail, "transferLargeData batch exceeds size limit");
    EXPECT_EQ(Data("a", 0, std::string(60, 'x'), "text").status, TransferResult::kAccepted);
    // 60 bytes are held, so 41 more would make 101, one over the limit. The refused chunk is not
    // kept.
    EXPECT_EQ(Data("a", 1, std::string(41, 'x'), "text").detail, "transferLargeData batch exceeds size limit");
    // The old copy's bytes are taken off before the new ones are counted: 60 drops to 10, which
    // leaves room for exactly 90 more. A total equal to the limit is allowed.
    EXPECT_EQ(Data("a", 0, std::string(10, 'x'), "text").status, TransferResult::kAccepted) << "a resend replaces";
    EXPECT_EQ(Data("a", 1, std::string(90, 'x'), "text").status, TransferResult::kAccepted);
    EXPECT_EQ(receiver_->HeldBytes(), 100u);
    Start("b", 1, "text");
    EXPECT_EQ(Start("c", 1, "text").detail, "transferLargeStart too many open batches");
    EXPECT_EQ(Start("b", 2, "text").status, TransferResult::kAccepted) << "restarting an open batch is no new one";
    // A batch that never completes expires.
    win32sim::AdvanceClock(60000);
    // Index 2 is within the batch's 3 chunks, so this refusal can only come from expiry, which
    // takes effect once the full 60000 ms have passed.
    EXPECT_EQ(Data("a", 2, "x", "text").detail, "transferLargeData batch was not started");
    // Batch "b" has gone too, though no packet named it after the clock moved.
    EXPECT_EQ(receiver_->OpenBatchCount(), 0u);
    EXPECT_EQ(receiver_->HeldBytes(), 0u);
}

TEST_F(Transfer, NamesAndTextsInRepliesAreEscaped) {
    Start("a\"b\\c", 1, "text");
    Data("a\"b\\c", 0, "x", "text");
    const TransferResult r = End("a\"b\\c", "text");
    ASSERT_TRUE(nlohmann::json::accept(r.reply));
    const nlohmann::json reply = nlohmann::json::parse(r.reply);
    // The name sits in JSON that is itself a string in the reply, so it is escaped twice and takes
    // two parses to get back.
    EXPECT_EQ(nlohmann::json::parse(reply["data"].get<std::string>())["name"], "a\"b\\c");
    // Written by hand because nlohmann's dump throws on bytes that are not UTF-8, such as 0xFF.
    // Whatever the receiver makes of the raw control character and the stray byte, its reply must
    // still be valid JSON.
    const TransferResult single = Send("{\"cmd\":\"transferSingle\",\"data\":\"\x01\xFF\"}");
    EXPECT_TRUE(nlohmann::json::accept(single.reply)) << single.reply;
}

}  // namespace
