// Model files from outside. The host trusts the model files it wrote itself; any other one may hold what its
// readers and the features it brings cannot cope with (a reader that runs away on a damaged tree, an evaluation
// that never ends), so it is opened first in a bounded child, the whole of its open with what it brings in. The
// child hands back each part its open changed (features evaluated, values its relations set) as it held it after
// the open, and the host takes those in place of opening the files again: what the child did is not done twice,
// and not outside the child's bound. A part that opened as its file keeps it the host opens from the same text,
// with the shapes the child read, evaluating nothing either.
#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/simhost/host_api.h"
#include "platform/simhost/simhost.h"

namespace simhost {

namespace {

using VettingClock = std::chrono::steady_clock;

// All the evaluations of a model from outside in one session, its open's child and the host's own work on it
// included, take at most this many times what its open alone may take.
constexpr std::int64_t kSessionBoundFactor = 2;

std::int64_t MillisecondsSince(VettingClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(VettingClock::now() - start).count();
}

std::string SecondsText(std::int64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(ms) / 1000.0);
    return text;
}

// The bound set for every model from outside's evaluations in all (SetOutsideEvaluationBound); 0: by its file.
std::int64_t g_setSessionBoundMs = 0;

// What follows "WHAT cannot be read: " in a refusal of `what`: the cause, said again for the evaluations after it.
std::string CauseOf(const std::string& refusal, const std::string& what) {
    const std::string lead = what + " cannot be read: ";
    return refusal.compare(0, lead.size(), lead) == 0 ? refusal.substr(lead.size()) : refusal;
}

// All the evaluations of a model from a file of `bytes` may take.
std::int64_t AllowedMs(std::uint64_t bytes) {
    return g_setSessionBoundMs > 0 ? g_setSessionBoundMs
                                   : kSessionBoundFactor * geom::WorkChildTimeLimit(bytes).count();
}

// While the host does work on a model from outside that a child came through, when that work stops: at its
// next step past it (HostStepPastBound).
struct HostWorkBound {
    bool on = false;
    VettingClock::time_point deadline;
};

HostWorkBound& TheHostWorkBound() {
    static HostWorkBound bound;
    return bound;
}

// A child's own standard error goes nowhere: what its work lost the host says itself, when it does that work.
void SilenceStandardError() {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, 2);
        close(null);
    }
}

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

// A model file a child opened, for the host's open going on now: the model as the child held it after the open
// (its text, with its built part), or nothing when the host opens the file's text itself.
struct Vetted {
    std::string digest;
    std::string model;
    std::string relationError;
    std::string builtRefused;  // why the child did not take the part the file kept built
    bool taken = false;        // an open of the host has come to it
};

// In the child: an open of a model file, the model it made and whether the host can take that model as it is.
struct ChildOpen {
    std::string digest;
    const Model* model = nullptr;
    std::size_t refusedBefore = 0;  // the reads the child's readers had refused when the open began
    bool handBack = false;
};

struct KnownFiles {
    // The contents of every model file the host wrote in this session (its saves, its templates, their copies).
    std::set<std::string> written;
    // The contents of the files the host saved of models from outside, with their budget: such a file stays
    // outside input, and costs what it costs from the same budget.
    std::map<std::string, std::shared_ptr<OutsideBudget>> savedOutside;
    // The files a child opened for the opens going on now, in the order it opened them.
    std::vector<Vetted> vetted;
    // In the child: each open of a model file its open brought about, in the order they began.
    std::vector<ChildOpen> opened;
};

KnownFiles& Known() {
    static KnownFiles* known = new KnownFiles;  // never destroyed: a model may be opened while the process ends
    return *known;
}

// In the child, once its open is done: the kept shapes whose read it found would fail again in the host
// (KeptShapesLostInWorkChild); a JSON line, for each model file opened, its contents' digest, the size of
// the model's text that follows, why its relations did not run and why the part its file kept built was refused;
// then those texts; then the shapes its readers read and it wrote (geom::ChildAnswers).
std::string HandBack() {
    nlohmann::json header = nlohmann::json::array();
    std::string models;
    for (const ChildOpen& o : Known().opened) {
        geom::NoteStep();
        std::string text, relationError, builtRefused;
        // Only a model its text brings back built, as it stands, is handed back: nothing of it is evaluated
        // when the host opens it.
        if (o.handBack && IsLiveModel(o.model) && KeepsBuilt(*o.model)) {
            bool readsBack = false;
            text = ModelToJson(*o.model, &readsBack);
            if (!readsBack) text.clear();
            relationError = o.model->relationError;
            builtRefused = o.model->builtRefused;
        }
        header.push_back({{"digest", o.digest},
                          {"bytes", text.size()},
                          {"relationError", relationError},
                          {"builtRefused", builtRefused}});
        models += text;
    }
    return KeptShapesLostInWorkChild() + header.dump() + "\n" + models + geom::ChildAnswers();
}

// The models of a hand-back, into `vetted`, and the shapes after them taken as the host's own; false when it is
// not one, or its first file is not `digest`.
bool TakeHandBack(const std::string& handedBack, const std::string& digest, std::vector<Vetted>& vetted) {
    std::size_t start = 0;
    if (!TakeKeptShapesLost(handedBack, start)) return false;
    const std::size_t line = handedBack.find('\n', start);
    if (line == std::string::npos) return false;
    const nlohmann::json header = nlohmann::json::parse(handedBack.substr(start, line - start), nullptr, false);
    if (!header.is_array() || header.empty()) return false;
    std::vector<Vetted> models;
    std::size_t at = line + 1;
    for (const nlohmann::json& h : header) {
        if (!h.is_object() || !h.contains("digest") || !h["digest"].is_string() || !h.contains("bytes") ||
            !h["bytes"].is_number_unsigned() || !h.contains("relationError") || !h["relationError"].is_string() ||
            !h.contains("builtRefused") || !h["builtRefused"].is_string())
            return false;
        const std::uint64_t bytes = h["bytes"].get<std::uint64_t>();
        if (bytes > handedBack.size() - at) return false;
        Vetted v;
        v.digest = h["digest"].get<std::string>();
        v.model = handedBack.substr(at, static_cast<std::size_t>(bytes));
        v.relationError = h["relationError"].get<std::string>();
        v.builtRefused = h["builtRefused"].get<std::string>();
        at += static_cast<std::size_t>(bytes);
        models.push_back(std::move(v));
    }
    if (models.front().digest != digest) return false;
    for (Vetted& v : models) vetted.push_back(std::move(v));
    geom::TakeChildAnswers(handedBack.substr(at));
    return true;
}

}  // namespace

void NoteWrittenModelFile(const std::string& text) { Known().written.insert(DigestOf(text)); }

std::chrono::milliseconds SetOutsideEvaluationBound(std::chrono::milliseconds bound) {
    const std::int64_t before = g_setSessionBoundMs;
    g_setSessionBoundMs = bound.count() > 0 ? bound.count() : 0;
    return std::chrono::milliseconds(before);
}

void NoteSavedModelFile(const std::string& text, const Model& m) {
    if (!m.outsideBudget) {
        NoteWrittenModelFile(text);
        return;
    }
    Known().savedOutside[DigestOf(text)] = m.outsideBudget;
}

bool HostStepPastBound() {
    const HostWorkBound& bound = TheHostWorkBound();
    return bound.on && !geom::InWorkChild() && VettingClock::now() >= bound.deadline;
}

VettedOpen::VettedOpen(const std::string& file, const std::string& text, const std::function<ProError()>& open)
    : keep_(Known().vetted.size()), bytes_(text.size()) {
    KnownFiles& known = Known();
    const std::string digest = DigestOf(text);
    const auto saved = known.savedOutside.find(digest);
    if (saved != known.savedOutside.end()) budget_ = saved->second;
    outside_ = known.written.count(digest) == 0 || budget_ != nullptr;
    // Inside the child, a model its open brings in is opened there too.
    if (geom::InWorkChild()) {
        // The child's bound was set by the file it was started for: each model it brings in widens it as much.
        if (!known.opened.empty()) geom::AllowWorkChildInput(text.size());
        at_ = known.opened.size();
        known.opened.push_back(ChildOpen{digest, nullptr, geom::ReadsRefusedInWorkChild(), false});
        return;
    }
    // The host comes to the files the child opened in the order the child did.
    bool vetted = false;
    for (std::size_t i = 0; i < known.vetted.size(); ++i) {
        if (known.vetted[i].digest != digest) continue;
        vetted = true;
        if (known.vetted[i].taken) continue;
        known.vetted[i].taken = true;
        at_ = i;
        break;
    }
    // A file the host saved of a model from outside holds the host's own text and shapes: it is read as the host's
    // own files are, and what its open evaluates is bounded by that model's budget (the caller's).
    if (vetted || !outside_ || budget_) return;
    const VettingClock::time_point start = VettingClock::now();
    std::string handedBack;
    const geom::Status tried = geom::RunInChild(
        "the model file " + file,
        [&open](std::string& handBack) {
            // What the open lost the host says itself, from the model it opens or takes.
            SilenceStandardError();
            open();
            handBack = HandBack();
            return geom::Status::Ok();
        },
        handedBack, text.size());
    spentMs_ = MillisecondsSince(start);
    std::string refusal = tried.message;
    if (tried) {
        if (TakeHandBack(handedBack, digest, known.vetted)) {
            known.vetted[keep_].taken = true;
            at_ = keep_;
            // What the host opens itself of the file (an assembly's placements, a part the child did not hand
            // back) comes within what the child left of the budget: past it, the open stops at its next step.
            bounding_ = true;
            boundWasOn_ = TheHostWorkBound().on;
            boundWasUntil_ = TheHostWorkBound().deadline;
            hostLeftMs_ = std::max<std::int64_t>(0, AllowedMs(bytes_) - spentMs_);
            TheHostWorkBound() = {true, VettingClock::now() + std::chrono::milliseconds(hostLeftMs_)};
            return;
        }
        refusal = "the model file " + file + " cannot be read: it changed while it was read";
    }
    refused_ = true;
    reason_ = std::move(refusal);
}

std::shared_ptr<OutsideBudget> VettedOpen::Budget() const {
    if (!outside_) return nullptr;
    if (budget_) return budget_;
    auto budget = std::make_shared<OutsideBudget>();
    budget->bytes = std::max<std::uint64_t>(bytes_, 1);
    budget->allowedMs = AllowedMs(bytes_);
    budget->leftMs = budget->allowedMs - spentMs_;
    return budget;
}

VettedOpen::~VettedOpen() {
    if (bounding_) TheHostWorkBound() = {boundWasOn_, boundWasUntil_};
    Known().vetted.resize(keep_);
    if (keep_ == 0) geom::ForgetChildAnswers();
}

std::unique_ptr<Model> VettedOpen::TakeModel(const std::u16string& name) const {
    if (geom::InWorkChild() || at_ == kNone) return nullptr;
    Vetted& v = Known().vetted[at_];
    if (v.model.empty()) return nullptr;
    auto m = std::make_unique<Model>();
    m->name = name;
    std::string error;
    bool built = false;
    const bool read = ModelFromJson(v.model, *m, error, &built);
    std::string().swap(v.model);
    if (!read || !built) return nullptr;
    // The open's own steps that evaluate nothing: the dimensions follow the trees, the relations ran in the child.
    SyncDimensions(*m);
    m->relationError = v.relationError;
    // The part the child built in place of the one its file kept: the host says the refusal as its own open would.
    m->builtRefused = v.builtRefused;
    return m;
}

void VettedOpen::Opened(const Model& m, bool changed) const {
    if (!geom::InWorkChild() || at_ == kNone) return;
    ChildOpen& o = Known().opened[at_];
    o.model = &m;
    // A model whose open brought others in is opened again by the host, which brings them in the same way; one
    // whose readers refused something is too, its readers asking again with the host's room. One its open did
    // not change opens in the host as it did here, from the file's text and the shapes handed back, without
    // evaluating anything: writing it out again would cost more than reading it.
    o.handBack = changed && Known().opened.size() == at_ + 1 && geom::ReadsRefusedInWorkChild() == o.refusedBefore;
}

bool RunBoundedForModel(const Model& m, const std::function<void()>& work, std::string& reason) {
    // The work a child came through is done in the host as the child did it: what it evaluates on the way was
    // bounded with it.
    static int cameThrough = 0;
    if (m.outsideBytes == 0 || !m.outsideBudget || geom::InWorkChild() || cameThrough > 0) {
        work();
        return true;
    }
    // Once an evaluation of the model was refused, or its budget is spent, every later one is refused at once.
    OutsideBudget& budget = *m.outsideBudget;
    const std::string what = "the evaluation of " + Utf8(m.name);
    if (budget.refusal.empty() && budget.leftMs <= 0)
        budget.refusal = "its evaluations took the " + SecondsText(budget.allowedMs) + " its file allows them in all";
    if (!budget.refusal.empty()) {
        reason = what + " cannot be read: " + budget.refusal;
        return false;
    }
    // The child has half of what is left: the host's own work after it, which is the child's again, the rest.
    const std::chrono::milliseconds allowed(std::max<std::int64_t>(1, budget.leftMs / 2));
    VettingClock::time_point start = VettingClock::now();
    std::string handedBack;
    const geom::Status tried = geom::RunInChild(
        what,
        [&work, &what](std::string& handBack) {
            SilenceStandardError();
            work();
            // What failed for want of the child's memory would not fail in the host: the work is refused.
            if (geom::WorkChildRanOutOfMemory())
                return geom::Status::Fail(what + " cannot be read: its reader ran out of memory");
            handBack = KeptShapesLostInWorkChild() + geom::ChildAnswers();
            return geom::Status::Ok();
        },
        handedBack, m.outsideBytes, allowed);
    budget.leftMs -= MillisecondsSince(start);
    if (!tried) {
        reason = tried.message;
        budget.refusal = CauseOf(reason, what);
        return false;
    }
    // The host reads what the child's readers read as they did, with no child of its own; those shapes are held
    // for the work alone, unless an open going on holds the shapes of its own child. A kept shape whose read the
    // child found would fail again is not read.
    std::size_t at = 0;
    if (!TakeKeptShapesLost(handedBack, at)) at = 0;
    geom::TakeChildAnswers(handedBack.substr(at));
    // The host's own work is bounded by what is left of the budget: past it, the work stops at its next step.
    start = VettingClock::now();
    const std::int64_t leftMs = std::max<std::int64_t>(0, budget.leftMs);
    bool cutShort = false;
    {
        // Within an open the host bounds already, the sooner of the two bounds.
        struct Through {
            explicit Through(std::int64_t ms) : before(TheHostWorkBound()) {
                ++cameThrough;
                VettingClock::time_point until = VettingClock::now() + std::chrono::milliseconds(ms);
                if (before.on) until = std::min(until, before.deadline);
                TheHostWorkBound() = {true, until};
            }
            ~Through() {
                --cameThrough;
                TheHostWorkBound() = before;
            }
            const HostWorkBound before;
        } through(leftMs);
        try {
            work();
        } catch (const OutsideWorkPastBound&) {
            cutShort = true;
        }
    }
    budget.leftMs -= MillisecondsSince(start);
    if (Known().vetted.empty()) geom::ForgetChildAnswers();
    if (cutShort) {
        budget.refusal = "the host's own work on it did not finish within the " + SecondsText(leftMs) +
                         " left of the " + SecondsText(budget.allowedMs) + " its file allows its evaluations in all";
        reason = what + " cannot be read: " + budget.refusal;
        return false;
    }
    return true;
}

}  // namespace simhost

namespace simhost {

std::string VettedOpen::PastBound(const std::string& file) const {
    return "the model file " + file + " cannot be read: the host's own open of it did not finish within the " +
           SecondsText(hostLeftMs_) + " its child left of the " + SecondsText(AllowedMs(bytes_)) +
           " its file allows its evaluations in all";
}

}  // namespace simhost
