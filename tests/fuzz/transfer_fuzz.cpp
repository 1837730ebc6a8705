// The transfer protocol as the panel's page drives it: each line of the input is one web message handed to a
// receiver with small bounds (so that limits, batch expiry and the completions it remembers are reached), and
// the packet field scanner on its own. Invariants: every reply is one JSON object with no raw zero byte, a
// single JSON payload comes back as the same JSON value, the receiver never holds more than its bounds allow,
// and JSON string contents written by the scanner's escaper read back as the text they were made from.
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/pro_str.h"
#include "platform/win32/win32_sim.h"
#include "quorvane/packet_fields.h"
#include "quorvane/transfer.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using nlohmann::json;
using ondrel::TransferLimits;
using ondrel::TransferReceiver;
using ondrel::TransferResult;

const std::uint64_t kMaxPayload = 4096;
const std::size_t kMaxBatches = 3;

// Parsed as a whole: nlohmann's reader stops at a zero byte as at the end of its input.
bool IsWholeJson(const std::string& text) { return text.find('\0') == std::string::npos && json::accept(text); }

void CheckReply(const TransferResult& r, const std::string& packet) {
    if (r.status == TransferResult::kError || r.status == TransferResult::kRetry)
        fuzzsupport::Require(!r.reply.empty(), "an error or retry without a reply", packet);
    if (r.reply.empty()) return;
    fuzzsupport::Require(IsWholeJson(r.reply), "a reply that is not JSON", packet + "\n-> " + r.reply);
    fuzzsupport::Require(json::parse(r.reply).is_object(), "a reply that is not an object", r.reply);
}

void ScanFields(const std::string& text) {
    std::string value;
    std::int32_t n = 0;
    for (const char* key : {"cmd", "data", "mode", "name", "index", "size", "hash"}) {
        ondrel::FindStringField(text, key, value);
        ondrel::FindIntField(text, key, n);
    }
    std::size_t end = 0;
    for (std::size_t pos = text.find('"'); pos != std::string::npos && pos < 4096; pos = text.find('"', pos + 1))
        ondrel::ScanJsonString(text, pos, value, end);
    ondrel::LooksLikeJsonValue(text);
    ondrel::Fnv1a32Hex(text);

    // Escaped text reads back as itself, by the scanner and by a JSON parser; text that is not valid UTF-8
    // reads back as valid UTF-8 (each invalid byte one U+FFFD).
    const std::string literal = "\"" + ondrel::JsonEscape(text) + "\"";
    fuzzsupport::Require(IsWholeJson(literal), "an escaped text that is not a JSON string", literal);
    const std::string parsed = json::parse(literal).get<std::string>();
    fuzzsupport::Require(ondrel::ScanJsonString(literal, 0, value, end) && value == parsed && end == literal.size(),
                         "the scanner and a JSON parser read an escaped text differently", literal);
    const bool valid = ValidUtf8(text) == text;
    fuzzsupport::Require(valid ? parsed == text : ValidUtf8(parsed) == parsed,
                         "an escaped text reads back as other text", literal);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::ScratchRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    ScanFields(input);

    win32sim::SetVirtualClock(1760000000000ll, 0);
    TransferLimits limits;
    limits.maxPayloadBytes = kMaxPayload;
    limits.maxOpenBatches = kMaxBatches;
    limits.batchExpiryMs = 60000;
    ondrel::TransferDeliveries deliveries;
    std::string lastSingle;
    deliveries.single = [&](const std::string& mode, const std::string& payload) {
        if (mode == "json") fuzzsupport::Require(IsWholeJson(payload), "a single JSON payload that is not JSON");
        lastSingle = payload;
    };
    deliveries.large = [&](const std::string& mode, const std::string& payload, const std::string&) {
        if (mode == "json" || mode == "text")
            fuzzsupport::Require(payload.size() <= kMaxPayload, "a batch past the payload bound");
    };
    deliveries.file = [&](const std::string&, const std::vector<std::string>& chunks) {
        return chunks.size() % 2 == 0;
    };
    TransferReceiver receiver(limits, deliveries);

    std::size_t start = 0;
    int packets = 0;
    while (start < input.size() && packets < 256) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        const std::string packet = input.substr(start, end - start);
        start = end + 1;
        ++packets;
        // A line beginning with '+' lets the virtual clock run on by the number it gives, in seconds.
        if (!packet.empty() && packet[0] == '+') {
            win32sim::AdvanceVirtualClock(std::atoi(packet.c_str() + 1) % 100000 * 1000ll);
            continue;
        }
        TransferResult r;
        lastSingle.clear();
        receiver.Receive(packet, r);
        CheckReply(r, packet);
        if (r.status == TransferResult::kCompleted && r.cmd == "transferSingle" && r.mode == "json") {
            const json echoed = json::parse(r.reply).at("data").at("data");
            fuzzsupport::Require(echoed == json::parse(lastSingle), "the reply carries another value", r.reply);
        }
        fuzzsupport::Require(receiver.OpenBatchCount() <= kMaxBatches, "more batches open than allowed");
        fuzzsupport::Require(receiver.HeldBytes() <= kMaxBatches * kMaxPayload, "more bytes held than allowed");
    }
    fuzzsupport::EndOfInput();
    return 0;
}
