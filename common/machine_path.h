// Host paths as the user of this machine reads them. The engine and the host join paths with backslashes, the
// separator of the host's own system; on this machine a path shown to a person (a reply, a page message, a log
// line) uses the machine's separator instead.
#pragma once

#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace ondrel {

// `text` with every absolute path in it in this machine's form: from each "/" that begins a path (at the start,
// or after a blank, a quote, "=", ":", "(", "[" or a character outside ASCII) up to the next blank or quote,
// backslashes become "/". A blank or quote that a folder's name holds does not end the path: the path goes on
// through it when the text up to the next separator after it names a folder on this machine. A folder named
// relative to another where a path may begin ("udf_seeds\", "logs\2026\": names each ended by a backslash, the
// last followed by a blank or the end of the text) has its backslashes made "/" too. Backslashes anywhere else
// are kept.
std::string MachinePathsIn(const std::string& text);

// The texts of the documents a request read (or of what a page sent), as they were written: the values and the
// member names. A text shown is kept as it is when it is one of them, backslashes and all: a page or a script
// matches its nodes, components and batches by them. Only texts with a backslash are held, no other is changed.
class WrittenTexts {
public:
    void Add(const std::string& text);
    // Every text of a document, at any depth.
    void AddTextsOf(const nlohmann::json& document);
    bool Holds(const std::string& text) const { return texts_.count(text) != 0; }
    void Clear() { texts_.clear(); }

private:
    std::set<std::string> texts_;
};

// `MachinePathsIn` for the strings of a JSON text (read with their escapes decoded), which is otherwise left byte for
// byte as it is: inside a path, an escaped backslash becomes "/". A string that is one of `asWritten` is left as it is.
std::string MachinePathsInJson(const std::string& json, const WrittenTexts& asWritten = WrittenTexts());

}  // namespace ondrel
