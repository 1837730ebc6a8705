// The web messages between the panel's page and the plug-in, named once. The page sends transfer packets
// ({"cmd": …, "mode": …, "data": …}); the plug-in answers a batch with a "cmd" message and tells everything else
// with a "type" message. Replies are written through WebMessageText, so every message is JSON by construction
// and its members keep the order they were put in.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace ondrel {

// Page to plug-in: the "cmd" of a transfer packet.
constexpr char kCmdTransferSingle[] = "transferSingle";
constexpr char kCmdTransferLargeStart[] = "transferLargeStart";
constexpr char kCmdTransferLargeData[] = "transferLargeData";
constexpr char kCmdTransferLargeEnd[] = "transferLargeEnd";

// Plug-in to page, answers to a batch: the "cmd" of the reply.
constexpr char kCmdTransferLargeRetry[] = "transferLargeRetry";
constexpr char kCmdTransferLargeEcho[] = "transferLargeEcho";

// Plug-in to page: the "type" of the message.
constexpr char kTypeTransferError[] = "transfer:error";
constexpr char kTypeTransferReceived[] = "transfer:received";
constexpr char kTypeCreoResult[] = "creo:result";
constexpr char kTypeCreoProgress[] = "creo:progress";
// The "type" of the envelope a "transfer:received" carries for a single-message payload.
constexpr char kTypeSinglePayload[] = "single";

// A message under construction; members stay in the order they are added.
using WebMessage = nlohmann::ordered_json;

// The message as UTF-8 JSON text; bytes that are not UTF-8 become U+FFFD rather than failing the reply.
inline std::string WebMessageText(const WebMessage& message) {
    return message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Whether the text is a "type" message of that type.
inline bool IsWebMessageOfType(const std::string& text, const char* type) {
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_object()) return false;
    const auto member = parsed.find("type");
    return member != parsed.end() && member->is_string() && member->get<std::string>() == type;
}

}  // namespace ondrel
