// The transfer protocol between the page and the plug-in: single-message payloads, and named batches sent
// as a start message, numbered chunks (with an optional checksum) and an end message. One receiver per
// panel, fed one web message at a time on the host's user-interface thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ondrel {

struct TransferResult {
    enum : std::int32_t { kAccepted = 0, kCompleted = 1, kRetry = 2, kError = 3 };
    std::int32_t status = kAccepted;
    std::string cmd;
    std::string name;
    std::string mode;
    std::string reply;   // JSON text for the page; empty: nothing to answer
    std::string detail;  // error text
};

struct TransferBatch {
    std::vector<std::string> chunks;
    std::vector<bool> received;
    std::string mode;
    std::uint64_t bytes = 0;        // the chunks held, in bytes
    std::uint32_t startedTick = 0;  // GetTickCount at the start message
};

// Bounds that keep a page from holding the plug-in's memory: a payload (a single message, or one batch's
// chunks together), the batches open at once, and how long a batch may take to complete.
struct TransferLimits {
    std::uint64_t maxPayloadBytes = 64ull << 20;
    std::size_t maxOpenBatches = 16;
    std::uint32_t batchExpiryMs = 10 * 60 * 1000;
};

// Where completed payloads go. The defaults are the plug-in's own: DeliverSinglePayload,
// DeliverLargePayload and OnFilePayload.
struct TransferDeliveries {
    std::function<void(const std::string& mode, const std::string& payload)> single;
    std::function<void(const std::string& mode, const std::string& payload, const std::string& name)> large;
    std::function<bool(const std::string& name, const std::vector<std::string>& chunks)> file;
};

class TransferReceiver {
public:
    TransferReceiver();
    TransferReceiver(const TransferLimits& limits, TransferDeliveries deliveries);

    // [UI thread] Handles one packet; deliveries run inside, before the caller posts the reply.
    void Receive(const std::string& packet, TransferResult& result);

    std::size_t OpenBatchCount() const { return batches_.size(); }
    std::uint64_t HeldBytes() const;

    static const std::size_t kRememberedCompletions = 64;
    static const std::int32_t kMaxChunks = 4096;

private:
    friend void HandleTransferSingle(TransferReceiver&, TransferResult&, const std::string&, const std::string&);
    friend void HandleTransferLargeStart(TransferReceiver&, TransferResult&, const std::string&, const std::string&);
    friend void HandleTransferLargeData(TransferReceiver&, TransferResult&, const std::string&, const std::string&);
    friend void HandleTransferLargeEnd(TransferReceiver&, TransferResult&, const std::string&, const std::string&);

    void RememberCompleted(const std::string& name, const std::string& mode);
    void ForgetCompleted(const std::string& name);
    void ExpireBatches();

    TransferLimits limits_;
    TransferDeliveries deliveries_;
    std::map<std::string, TransferBatch> batches_;
    std::map<std::string, std::string> completed_;
    std::deque<std::string> completedOrder_;
};

void HandleTransferSingle(TransferReceiver& receiver, TransferResult& result, const std::string& data,
                          const std::string& mode);
void HandleTransferLargeStart(TransferReceiver& receiver, TransferResult& result, const std::string& data,
                              const std::string& mode);
void HandleTransferLargeData(TransferReceiver& receiver, TransferResult& result, const std::string& data,
                             const std::string& mode);
void HandleTransferLargeEnd(TransferReceiver& receiver, TransferResult& result, const std::string& data,
                            const std::string& mode);

// A refusal; `name`, when not empty, is the batch it is about, and the reply names it too.
void MakeTransferError(TransferResult& result, const std::string& cmd, const std::string& error,
                       const std::string& name = std::string());
void MakeRetryReply(TransferResult& result, const std::string& cmd, const std::string& name,
                    const std::vector<std::int32_t>& indexes);
std::string MakeEchoReply(const std::string& name);

// The limits the settings give.
TransferLimits TransferLimitsFromSettings();

}  // namespace ondrel
