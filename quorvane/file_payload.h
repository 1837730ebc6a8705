// A CAD file received as a base64 transfer: checked by its name, decoded, written into a folder of its own
// under the plug-in's "imports" folder and brought into the host. The page gets a "creo:result".
#pragma once

#include <string>
#include <vector>

namespace ondrel {

// [UI thread] True only when the model came into the host.
bool OnFilePayload(const std::string& name, const std::vector<std::string>& chunks);

// Standard base64 with padding, nothing else accepted; appends the bytes to out.
bool Base64Decode(const std::string& text, std::string& out);

// ".prt", ".asm", ".stp", ".igs" or empty, by the file name (a numeric version suffix ignored).
std::string SniffCadFileKind(const std::string& fileName);

}  // namespace ondrel
