/*
 * Turns the page's transfer packets into finished payloads, handed to delivery callbacks, and into
 * replies for the caller to post. Receive drops overdue batches, reads the packet's fields and
 * passes them to one handler per command. A single payload completes at once; a large one is
 * opened by a start packet, filled by chunks in whatever order they come, and assembled by the end
 * packet. The handlers share the map of open batches and a bounded memory of completed names,
 * which lets a repeated end packet be answered without delivering twice.
 */
#include "quorvane/transfer.h"

#include "platform/win32/win32.h"
#include "quorvane/build_jobs.h"
#include "quorvane/file_payload.h"
#include "quorvane/packet_fields.h"
#include "quorvane/plugin_log.h"
#include "quorvane/settings.h"
#include "quorvane/web_messages.h"

namespace ondrel {

namespace {

const char kComponent[] = "webview.protocol";

std::string N(std::uint64_t v) { return std::to_string(v); }

std::string SingleReceivedText(const std::string& mode, const WebMessage& payload) {
    return WebMessageText({{"type", kTypeTransferReceived},
                           {"ok", true},
                           {"data", {{"type", kTypeSinglePayload}, {"mode", mode}, {"data", payload}}}});
}

// The reply with a JSON payload spliced in as it came, in place of the null the envelope is written with: a
// page's payload is checked as JSON text, never built into a value, so however deep it is nested, nothing
// walks it recursively.
std::string SingleReceivedWithJson(const std::string& payload) {
    static const char kHeld[] = "null}}";
    std::string reply = SingleReceivedText("json", nullptr);
    // This works because "data" is the last member at both levels, so the text ends in null}}.
    // Those 6 characters are swapped for the payload and two braces: [1] makes the end
    // "data":[1]}}. A member added after either "data" would break it.
    reply.replace(reply.size() - (sizeof kHeld - 1), sizeof kHeld - 1, payload + "}}");
    return reply;
}

// Whether the number that ends at `end` stops there: the integer reader stops at a fraction or an exponent, and
// would take "2.5" or "1e308" for 2 or 1.
bool EndsAsInteger(const std::string& text, std::size_t end) {
    return end >= text.size() || (text[end] != '.' && text[end] != 'e' && text[end] != 'E');
}

// HandleTransferLargeEnd branches on these same names and takes whatever is left as base64, so a
// mode added here alone would be handled as file data.
bool KnownLargeMode(const std::string& mode) {
    return mode == "json" || mode == "jsons" || mode == "texts" || mode == "text" || mode == "base64";
}

}  // namespace

// The casts to unsigned rely on LoadSettings accepting only positive bounds; seconds become
// milliseconds, so 600 gives 600000. A receiver keeps its own copy of the limits, so reloading the
// settings does not change an existing one.
TransferLimits TransferLimitsFromSettings() {
    const PluginSettings& s = GetSettings();
    TransferLimits limits;
    limits.maxPayloadBytes = static_cast<std::uint64_t>(s.maxPayloadBytes);
    limits.maxOpenBatches = static_cast<std::size_t>(s.maxOpenBatches);
    limits.batchExpiryMs = static_cast<std::uint32_t>(s.batchExpirySec) * 1000u;
    return limits;
}

TransferReceiver::TransferReceiver()
    : TransferReceiver(TransferLimitsFromSettings(),
                       TransferDeliveries{&DeliverSinglePayload, &DeliverLargePayload, &OnFilePayload}) {}

TransferReceiver::TransferReceiver(const TransferLimits& limits, TransferDeliveries deliveries)
    : limits_(limits), deliveries_(std::move(deliveries)) {}

std::uint64_t TransferReceiver::HeldBytes() const {
    std::uint64_t total = 0;
    for (const auto& kv : batches_) total += kv.second.bytes;
    return total;
}

// Touches only the result, so an open batch stays open unless the caller has already removed it.
// Without a name, the reply carries no "name" member.
void MakeTransferError(TransferResult& result, const std::string& cmd, const std::string& error,
                       const std::string& name) {
    result.status = TransferResult::kError;
    result.cmd = cmd;
    result.name = name;
    result.detail = error;
    WebMessage reply = {{"type", kTypeTransferError}, {"ok", false}, {"message", error}};
    if (!name.empty()) reply["name"] = name;
    result.reply = WebMessageText(reply);
    Log(kLogError, kComponent, "protocol_error cmd=" + cmd + " detail=" + error);
}

void MakeRetryReply(TransferResult& result, const std::string& cmd, const std::string& name,
                    const std::vector<std::int32_t>& indexes) {
    // The inner object is written as text first and then carried as a string, so the page has to
    // parse "data" a second time. Index 2 of batch "a" gives the inner text
    // {"name":"a","data":[2]}.
    const std::string inner = WebMessageText({{"name", name}, {"data", indexes}});
    result.status = TransferResult::kRetry;
    result.cmd = cmd;
    result.name = name;
    result.reply = WebMessageText({{"cmd", kCmdTransferLargeRetry}, {"data", inner}});
    std::string line = "protocol_retry cmd=" + cmd + " name=" + name + " index_count=" + N(indexes.size());
    if (!indexes.empty()) line += " first_index=" + std::to_string(indexes.front());
    Log(kLogWarn, kComponent, line);
}

std::string MakeEchoReply(const std::string& name) {
    const std::string inner = WebMessageText({{"name", name}});
    return WebMessageText({{"cmd", kCmdTransferLargeEcho}, {"data", inner}});
}

void TransferReceiver::RememberCompleted(const std::string& name, const std::string& mode) {
    // Dropping an earlier entry first keeps each name in the order list once. With a duplicate,
    // evicting the older position would also erase the newer entry from the map. A 65th name
    // pushes out the oldest.
    ForgetCompleted(name);
    completed_[name] = mode;
    completedOrder_.push_back(name);
    while (completedOrder_.size() > kRememberedCompletions) {
        completed_.erase(completedOrder_.front());
        completedOrder_.pop_front();
    }
}

void TransferReceiver::ForgetCompleted(const std::string& name) {
    if (completed_.erase(name) == 0) return;
    for (auto it = completedOrder_.begin(); it != completedOrder_.end(); ++it)
        if (*it == name) {
            completedOrder_.erase(it);
            break;
        }
}

// A batch the page never ends would otherwise hold its chunks until the panel goes.
void TransferReceiver::ExpireBatches() {
    const std::uint32_t now = GetTickCount();
    for (auto it = batches_.begin(); it != batches_.end();) {
        // Age counts from the start packet, and chunks do not extend it. The unsigned difference
        // stays right when the 32-bit tick count wraps: started at 0xFFFFFFF0 and now 0x10 gives
        // 32 ms. The check runs only when a packet arrives, so a quiet page's batches wait for the
        // next one.
        if (now - it->second.startedTick >= limits_.batchExpiryMs) {
            Log(kLogWarn, kComponent, "protocol_batch_expired name=" + it->first + " mode=" + it->second.mode);
            it = batches_.erase(it);
        } else {
            ++it;
        }
    }
}

void TransferReceiver::Receive(const std::string& packet, TransferResult& result) {
    // Expiry comes first, so a chunk or end packet for an overdue batch is answered as if the
    // batch had not been started.
    ExpireBatches();
    std::string cmd, data, mode;
    if (!FindStringField(packet, "cmd", cmd)) return MakeTransferError(result, "", "transfer packet missing cmd");
    if (!FindStringField(packet, "data", data)) return MakeTransferError(result, cmd, "transfer packet missing data");
    // Chunk and end packets must repeat the batch's mode, so leaving it out works only for text
    // batches.
    if (!FindStringField(packet, "mode", mode)) mode = "text";
    if (cmd == kCmdTransferSingle) return HandleTransferSingle(*this, result, data, mode);
    if (cmd == kCmdTransferLargeStart) return HandleTransferLargeStart(*this, result, data, mode);
    if (cmd == kCmdTransferLargeData) return HandleTransferLargeData(*this, result, data, mode);
    if (cmd == kCmdTransferLargeEnd) return HandleTransferLargeEnd(*this, result, data, mode);
    MakeTransferError(result, cmd, "unknown transfer command");
}

void HandleTransferSingle(TransferReceiver& r, TransferResult& result, const std::string& data,
                          const std::string& mode) {
    const char* cmd = kCmdTransferSingle;
    if (mode != "json" && mode != "text")
        return MakeTransferError(result, cmd, "transferSingle mode must be json or text");
    if (data.size() > r.limits_.maxPayloadBytes)
        return MakeTransferError(result, cmd, "transferSingle data exceeds size limit");
    Log(kLogInfo, kComponent, "protocol_receive cmd=transferSingle mode=" + mode + " data_chars=" + N(data.size()));
    // The payload goes into the reply as it came, so it must be JSON as a whole, not only look like it.
    if (mode == "json" && (!LooksLikeJsonValue(data) || !IsJsonText(data)))
        return MakeTransferError(result, cmd, "transferSingle data is not json");
    result.status = TransferResult::kCompleted;
    result.cmd = cmd;
    result.mode = mode;
    result.name.clear();
    result.reply = mode == "json" ? SingleReceivedWithJson(data) : SingleReceivedText(mode, WebMessage(data));
    if (r.deliveries_.single) r.deliveries_.single(mode, data);
}

void HandleTransferLargeStart(TransferReceiver& r, TransferResult& result, const std::string& args,
                              const std::string& mode) {
    const char* cmd = kCmdTransferLargeStart;
    std::string name;
    std::int32_t size = 0;
    std::size_t sizeEnd = 0;
    if (!FindStringField(args, "name", name) || !FindIntField(args, "size", size, &sizeEnd))
        return MakeTransferError(result, cmd, "transferLargeStart requires name and size");
    if (name.empty() || size < 1 || !EndsAsInteger(args, sizeEnd))
        return MakeTransferError(result, cmd, "transferLargeStart has invalid name or size");
    if (size > TransferReceiver::kMaxChunks)
        return MakeTransferError(result, cmd, "transferLargeStart size exceeds limit");
    if (!KnownLargeMode(mode))
        return MakeTransferError(result, cmd, "transferLargeStart mode must be json, jsons, texts, text or base64");
    // Restarting an open name replaces its batch and adds none, so it is allowed even at the
    // limit: with 16 allowed and open, a 17th name is refused but a known one is not.
    if (r.batches_.count(name) == 0 && r.batches_.size() >= r.limits_.maxOpenBatches)
        return MakeTransferError(result, cmd, "transferLargeStart too many open batches");
    // Without this, an end packet sent after the new batch had expired could be echoed as
    // completed on the strength of an earlier batch of that name.
    r.ForgetCompleted(name);
    TransferBatch batch;
    batch.chunks.assign(static_cast<std::size_t>(size), std::string());
    // Arrival is tracked apart from the text, so an empty chunk still counts as received.
    batch.received.assign(static_cast<std::size_t>(size), false);
    batch.mode = mode;
    batch.startedTick = GetTickCount();
    r.batches_[name] = std::move(batch);
    Log(kLogInfo, kComponent,
        "protocol_receive cmd=transferLargeStart mode=" + mode + " name=" + name +
            " chunk_count=" + std::to_string(size));
    result.status = TransferResult::kAccepted;
    result.cmd = cmd;
    result.name = name;
    result.mode = mode;
    result.reply.clear();
}

void HandleTransferLargeData(TransferReceiver& r, TransferResult& result, const std::string& args,
                             const std::string& mode) {
    const char* cmd = kCmdTransferLargeData;
    std::string name, chunk, hash;
    std::int32_t index = 0;
    if (!FindStringField(args, "name", name) || !FindIntField(args, "index", index) ||
        !FindStringField(args, "data", chunk))
        return MakeTransferError(result, cmd, "transferLargeData requires name, index and data");
    FindStringField(args, "hash", hash);
    auto it = r.batches_.find(name);
    if (it == r.batches_.end()) return MakeTransferError(result, cmd, "transferLargeData batch was not started");
    TransferBatch& batch = it->second;
    if (index < 0 || static_cast<std::size_t>(index) >= batch.chunks.size())
        return MakeTransferError(result, cmd, "transferLargeData index out of range");
    if (mode != batch.mode) return MakeTransferError(result, cmd, "transferLargeData mode mismatch");
    // An empty hash counts as none. A mismatch asks for this one index again and leaves the batch
    // as it was, including any earlier copy of the chunk.
    if (!hash.empty() && Fnv1a32Hex(chunk) != hash) return MakeRetryReply(result, cmd, name, {index});
    const std::size_t at = static_cast<std::size_t>(index);
    // A resent chunk replaces the old one, so the old size comes off first: 100 bytes held, 40
    // replaced by 25, gives 85. The held total includes the old chunk, so the unsigned subtraction
    // cannot wrap.
    const std::uint64_t bytes = batch.bytes - batch.chunks[at].size() + chunk.size();
    if (bytes > r.limits_.maxPayloadBytes)
        return MakeTransferError(result, cmd, "transferLargeData batch exceeds size limit");
    // The batch is changed only once the checks have passed. The move takes the text out of chunk,
    // so the log below reads the size from the slot.
    batch.chunks[at] = std::move(chunk);
    batch.received[at] = true;
    batch.bytes = bytes;
    Log(kLogInfo, kComponent,
        "protocol_receive cmd=transferLargeData mode=" + mode + " name=" + name + " index=" + std::to_string(index) +
            " data_chars=" + N(batch.chunks[at].size()) + " hash=" + (hash.empty() ? "absent" : "verified"));
    result.status = TransferResult::kAccepted;
    result.cmd = cmd;
    result.name = name;
    result.mode = mode;
    result.reply.clear();
}

void HandleTransferLargeEnd(TransferReceiver& r, TransferResult& result, const std::string& args,
                            const std::string& mode) {
    const char* cmd = kCmdTransferLargeEnd;
    std::string name;
    if (!FindStringField(args, "name", name)) return MakeTransferError(result, cmd, "transferLargeEnd requires name");
    auto it = r.batches_.find(name);
    // A finished batch is no longer open, so a repeated end packet lands here. If name and mode
    // match a remembered completion, the echo is sent again and nothing is delivered.
    if (it == r.batches_.end()) {
        auto done = r.completed_.find(name);
        if (done == r.completed_.end() || done->second != mode)
            return MakeTransferError(result, cmd, "transferLargeEnd batch was not started");
        result.status = TransferResult::kCompleted;
        result.cmd = cmd;
        result.name = name;
        result.mode = mode;
        result.reply = MakeEchoReply(name);
        Log(kLogInfo, kComponent, "protocol_echo_replayed cmd=transferLargeEnd mode=" + mode + " name=" + name);
        return;
    }
    TransferBatch& batch = it->second;
    if (mode != batch.mode) return MakeTransferError(result, cmd, "transferLargeEnd mode mismatch");
    Log(kLogInfo, kComponent,
        "protocol_receive cmd=transferLargeEnd mode=" + mode + " name=" + name +
            " chunk_count=" + N(batch.chunks.size()));
    // All gaps go into one retry: of 4 chunks with 0 and 2 received, it asks for [1,3]. The batch
    // stays open, so the page can fill them and send the end packet again.
    std::vector<std::int32_t> missing;
    for (std::size_t i = 0; i < batch.received.size(); ++i)
        if (!batch.received[i]) missing.push_back(static_cast<std::int32_t>(i));
    if (!missing.empty()) return MakeRetryReply(result, cmd, name, missing);

    std::string payload;
    if (mode == "jsons") {
        // Each chunk must be a JSON value by itself. The first that does not look like one is
        // requested again, and the batch stays open for it.
        for (std::size_t i = 0; i < batch.chunks.size(); ++i)
            if (!LooksLikeJsonValue(batch.chunks[i]))
                return MakeRetryReply(result, cmd, name, {static_cast<std::int32_t>(i)});
        // Room for the chunks, the commas between them and 2 brackets: chunks 1 and {} become
        // [1,{}].
        payload.reserve(batch.bytes + batch.chunks.size() + 2);
        payload += "[";
        for (std::size_t i = 0; i < batch.chunks.size(); ++i) payload += (i ? "," : "") + batch.chunks[i];
        payload += "]";
    } else if (mode == "texts") {
        payload += "[";
        for (std::size_t i = 0; i < batch.chunks.size(); ++i)
            payload += std::string(i ? "," : "") + "\"" + JsonEscape(batch.chunks[i]) + "\"";
        payload += "]";
    } else if (mode == "json" || mode == "text") {
        // Here the chunks are pieces of one text, joined in index order, and need not be valid
        // alone. A json failure below is an error, not a retry, because the check on the joined
        // text points to no single chunk.
        payload.reserve(batch.bytes);
        for (const std::string& c : batch.chunks) payload += c;
        if (mode == "json" && !LooksLikeJsonValue(payload))
            return MakeTransferError(result, cmd, "transferLargeEnd json data is not json");
    } else {  // base64
        // The batch leaves the receiver before the file is handled: the import runs host calls that may pump
        // messages, and the chunks must not be reachable from a nested packet.
        TransferBatch taken = std::move(batch);
        r.batches_.erase(it);
        const bool processed = r.deliveries_.file && r.deliveries_.file(name, taken.chunks);
        // An unset callback counts as a failure too. The batch is already gone and not remembered
        // as completed, so another end packet would be refused; the page has to start the batch
        // again.
        if (!processed)
            return MakeTransferError(result, cmd, "transferLargeEnd base64 CAD file data could not be processed", name);
        result.status = TransferResult::kCompleted;
        result.cmd = cmd;
        result.name = name;
        result.mode = mode;
        r.RememberCompleted(name, mode);
        result.reply = MakeEchoReply(name);
        Log(kLogInfo, kComponent, "protocol_complete cmd=transferLargeEnd mode=" + mode + " name=" + name);
        return;
    }
    result.status = TransferResult::kCompleted;
    result.cmd = cmd;
    result.name = name;
    result.mode = mode;
    // The payload is assembled in its own string, so the batch can go before the delivery, and a
    // nested packet will not find it open. The name is remembered only once the delivery has
    // returned.
    r.batches_.erase(it);
    if (r.deliveries_.large) r.deliveries_.large(mode, payload, name);
    r.RememberCompleted(name, mode);
    result.reply = MakeEchoReply(name);
    Log(kLogInfo, kComponent, "protocol_complete cmd=transferLargeEnd mode=" + mode + " name=" + name);
}

}  // namespace ondrel
