// Model files from outside. The host trusts the model files it wrote itself; any other one may hold what its
// readers and the features it brings cannot cope with (a reader that runs away on a damaged tree, an evaluation
// that never ends), so it is opened first in a bounded child, the whole of its open with what it brings in, and
// the host opens it only when the child came through.
#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/simhost/host_api.h"
#include "platform/simhost/simhost.h"

namespace simhost {

namespace {

// The contents of a file as the host knows them: their size and SHA-256, in hexadecimal.
std::string DigestOf(const std::string& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
    std::string out = std::to_string(bytes.size()) + ":";
    static const char hex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < n; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

struct KnownFiles {
    // The contents of every model file the host wrote in this session (its saves, its templates, their copies).
    std::set<std::string> written;
    // The contents a child opened for the opens going on now: the host opens them as the child did.
    std::vector<std::string> vetted;
    // In the child: the contents of each model file its open brought in, in the order it did.
    std::vector<std::string> opened;
};

KnownFiles& Known() {
    static KnownFiles* known = new KnownFiles;  // never destroyed: a model may be opened while the process ends
    return *known;
}

}  // namespace

void NoteWrittenModelFile(const std::string& text) { Known().written.insert(DigestOf(text)); }

VettedOpen::VettedOpen(const std::string& file, const std::string& text, const std::function<ProError()>& open)
    : keep_(Known().vetted.size()) {
    KnownFiles& known = Known();
    const std::string digest = DigestOf(text);
    // Inside the child, a model its open brings in is opened there too.
    if (geom::InWorkChild()) {
        // The child's bound was set by the file it was started for: each model it brings in widens it as much.
        if (!known.opened.empty()) geom::AllowWorkChildInput(text.size());
        known.opened.push_back(digest);
        return;
    }
    if (known.written.count(digest) ||
        std::find(known.vetted.begin(), known.vetted.end(), digest) != known.vetted.end())
        return;
    std::string handedBack;
    const geom::Status tried = geom::RunInChild(
        "the model file " + file,
        [&open](std::string& handBack) {
            // What the open says on standard error the host says again when it opens the file itself.
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 2);
                close(null);
            }
            open();
            // The contents it opened on the first line (JSON has no line break of its own), then the answers
            // its readers' children gave for the shapes those models keep, which the host need not ask again.
            handBack = nlohmann::json(Known().opened).dump() + "\n" + geom::ChildAnswers();
            return geom::Status::Ok();
        },
        handedBack, text.size());
    std::string refusal = tried.message;
    if (tried) {
        // The contents of the models the child opened, this file's first.
        const std::size_t line = handedBack.find('\n');
        const nlohmann::json opened = nlohmann::json::parse(handedBack.substr(0, line), nullptr, false);
        if (line != std::string::npos && opened.is_array() && !opened.empty() && opened.front() == digest) {
            for (const nlohmann::json& d : opened)
                if (d.is_string()) known.vetted.push_back(d.get<std::string>());
            geom::TakeChildAnswers(handedBack.substr(line + 1));
            return;
        }
        refusal = "the model file " + file + " cannot be read: it changed while it was read";
    }
    refused_ = true;
    reason_ = std::move(refusal);
}

VettedOpen::~VettedOpen() { Known().vetted.resize(keep_); }

}  // namespace simhost
