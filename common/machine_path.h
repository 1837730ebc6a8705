// Host paths as the user of this machine reads them. The engine and the host join paths with backslashes, the
// separator of the host's own system; on this machine a path shown to a person (a reply, a page message, a log
// line) uses the machine's separator instead.
#pragma once

#include <string>

namespace ondrel {

// `text` with every absolute path in it in this machine's form: from each "/" that begins a path (at the start,
// or after a blank, a quote, "=", ":", "(", "[" or a character outside ASCII) up to the next blank or quote,
// backslashes become "/". A blank or quote that a folder's name holds does not end the path: the path goes on
// through it when the text up to the next separator after it names a folder on this machine. A folder named
// relative to another where a path may begin ("udf_seeds\", "logs\2026\": names each ended by a backslash, the
// last followed by a blank or the end of the text) has its backslashes made "/" too. Backslashes anywhere else
// are kept.
std::string MachinePathsIn(const std::string& text);

// Whether a member of that name in a reply or a page message holds a value taken from the document or the page
// as it was written (an id, a name, a node's type). Such values are shown as written, backslashes and all: a page
// matches its nodes and batches by them.
bool HoldsDocumentValue(const std::string& key);

// The same for the strings of a JSON text (read with their escapes decoded), which is otherwise left byte for byte
// as it is: inside a path, an escaped backslash becomes "/". The values of the members `HoldsDocumentValue` names
// are left as they are.
std::string MachinePathsInJson(const std::string& json);

}  // namespace ondrel
