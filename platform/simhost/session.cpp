// Session and models of the simulated host: retrieve, save with numbered versions, erase, copy, folders.
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <map>
#include <unordered_map>

#include "platform/simhost/host_api.h"
#include "platform/simhost/simhost.h"
#include "platform/toolkit/toolkit_table.h"
#include "platform/win32/replace_file.h"
#include "platform/win32/windows.h"

namespace simhost {

void RegisterFunctions();  // table.cpp

namespace {

bool FileExists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirExists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string DirOf(const std::string& p) {
    size_t k = p.rfind('/');
    return k == std::string::npos ? std::string() : p.substr(0, k);
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "dir/name.prt.7" -> "dir/name.prt" and 7; no version -> 0.
std::string StripVersion(const std::string& p, int* version) {
    size_t dot = p.rfind('.');
    if (version) *version = 0;
    if (dot == std::string::npos || dot + 1 >= p.size()) return p;
    std::string tail = p.substr(dot + 1);
    if (!std::all_of(tail.begin(), tail.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return p;
    if (version) *version = std::atoi(tail.c_str());
    return p.substr(0, dot);
}

int HighestVersion(const std::string& base) {
    std::string dir = DirOf(base);
    std::string leaf = base.substr(dir.empty() ? 0 : dir.size() + 1);
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return 0;
    int best = 0;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > leaf.size() + 1 && Lower(n.substr(0, leaf.size())) == Lower(leaf) && n[leaf.size()] == '.') {
            int v = 0;
            std::string stripped = StripVersion(n, &v);
            if (stripped.size() == leaf.size() && v > best) best = v;
        }
    }
    ::closedir(d);
    return best;
}

// The highest version of every numbered file of a folder, by its name without the number in lower case, as a
// listing of the folder gives them.
long folderListings = 0;

std::unordered_map<std::string, int> VersionsIn(const std::string& dir) {
    ++folderListings;
    std::unordered_map<std::string, int> highest;
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return highest;
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        int v = 0;
        const std::string stripped = StripVersion(n, &v);
        if (stripped.size() == n.size() || v <= 0) continue;
        int& best = highest[Lower(stripped)];
        best = std::max(best, v);
    }
    ::closedir(d);
    return highest;
}

// A folder as it stood when it was listed: the same folder, not changed since. A folder's times change with every
// name made, removed or renamed in it.
struct FolderStamp {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{}, changed{};
    bool operator==(const FolderStamp& o) const {
        return device == o.device && inode == o.inode && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};

bool StampOf(const std::string& dir, FolderStamp& out) {
    struct stat st;
    if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    out = FolderStamp{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim};
    return true;
}

// Whether a folder's stamp tells each change of its names: on a file system of this machine, the system gives
// a folder a new time at every name made, removed or renamed in it after its time was read. A network or user-space
// file system may keep times it does not refresh, so its folders are listed every time.
bool StampsTellChanges(const std::string& dir) {
    struct statfs fs;
    if (::statfs(dir.empty() ? "." : dir.c_str(), &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x6969:      // NFS
        case 0x517B:      // SMB
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x65735546:  // FUSE
        case 0x01021997:  // 9P
        case 0x00C36400:  // Ceph
        case 0x47504653:  // GPFS
        case 0x0BD00BD0:  // Lustre
        case 0x73757245:  // Coda
        case 0x5346414F:  // AFS
            return false;
        default: return true;
    }
}

// The numbered versions of the folders models are retrieved from and saved to: each folder's highest version of
// every name, as a listing of the folder gave them, kept with the folder's stamp at the listing, and kept current
// by the host's own saves into the folder. A folder whose stamp is still the one kept has not changed since; one
// whose stamp moved is listed again, so a version another program wrote there is seen at the next look.
struct FolderVersions {
    FolderStamp stamp;
    std::unordered_map<std::string, int> highest;
};

std::map<std::string, FolderVersions>& KnownFolders() {
    static std::map<std::string, FolderVersions> known;
    return known;
}

void NoteFolderWrite(const std::string& target, bool done);

// The highest version of `base` in its folder; `kept` tells whether the folder's versions are kept.
int HighestVersionKept(const std::string& base, bool* kept = nullptr) {
    constexpr std::size_t kFoldersKept = 64;
    if (kept) *kept = false;
    const std::string dir = DirOf(base);
    const std::string leaf = Lower(base.substr(dir.empty() ? 0 : dir.size() + 1));
    auto highestOf = [&](const std::unordered_map<std::string, int>& highest) {
        const auto it = highest.find(leaf);
        return it == highest.end() ? 0 : it->second;
    };
    FolderStamp before;
    if (!StampOf(dir, before) || !StampsTellChanges(dir)) return HighestVersion(base);
    filewrite::ObserveWrites(NoteFolderWrite);
    std::map<std::string, FolderVersions>& known = KnownFolders();
    const auto was = known.find(dir);
    if (was != known.end() && was->second.stamp == before) {
        if (kept) *kept = true;
        return highestOf(was->second.highest);
    }
    std::unordered_map<std::string, int> highest = VersionsIn(dir);
    FolderStamp after;
    const int v = highestOf(highest);
    if (was != known.end()) known.erase(was);
    if (StampOf(dir, after) && after == before) {
        if (known.size() >= kFoldersKept) known.clear();
        known[dir] = FolderVersions{before, std::move(highest)};
        if (kept) *kept = true;
    }
    return v;
}

// This process's writes into a folder whose kept versions are current as the write begins keep them current: the
// file written is taken in (its version, when it has a number) with the folder's stamp after it. A change someone
// else makes to the folder while the write is on the way is taken for the write's.
std::map<std::string, bool>& WritesUnderWay() {
    static std::map<std::string, bool> underWay;  // by target: the folder's versions were current at its start
    return underWay;
}

void NoteFolderWrite(const std::string& target, bool done) {
    const std::string dir = DirOf(target);
    std::map<std::string, FolderVersions>& known = KnownFolders();
    const auto was = known.find(dir);
    FolderStamp now;
    const bool stamped = StampOf(dir, now);
    if (!done) {
        WritesUnderWay()[target] = was != known.end() && stamped && was->second.stamp == now;
        return;
    }
    const auto began = WritesUnderWay().find(target);
    const bool current = began != WritesUnderWay().end() && began->second;
    if (began != WritesUnderWay().end()) WritesUnderWay().erase(began);
    if (was == known.end()) return;
    if (!current || !stamped) {
        known.erase(was);
        return;
    }
    int version = 0;
    const std::string stripped = StripVersion(target.substr(dir.empty() ? 0 : dir.size() + 1), &version);
    if (version > 0 && FileExists(target)) {
        int& highest = was->second.highest[Lower(stripped)];
        highest = std::max(highest, version);
    }
    was->second.stamp = now;
}

std::string Extension(int type) { return type == PRO_MDL_ASSEMBLY ? ".asm" : ".prt"; }

// The file of a model named by a name or a full path: the highest numbered version, else the plain file. With
// `confined`, only in a folder a model file may be read from.
std::string ResolveFile(const std::string& nameOrPath, int fileType, std::string* base, bool confined = false) {
    int asked = 0;
    std::string p = StripVersion(NormalizePath(nameOrPath), &asked);
    std::string lower = Lower(p);
    bool hasExt = lower.size() > 4 &&
                  (lower.compare(lower.size() - 4, 4, ".prt") == 0 || lower.compare(lower.size() - 4, 4, ".asm") == 0);
    if (!hasExt) p += Extension(fileType == PRO_MDLFILE_ASSEMBLY ? PRO_MDL_ASSEMBLY : PRO_MDL_PART);
    if (p.find('/') == std::string::npos && !TheSession().currentDir.empty()) p = TheSession().currentDir + "/" + p;
    if (base) *base = p;
    if (confined && !MayLookIn(DirOf(p))) return std::string();
    if (asked > 0) {  // an explicit version is that version
        std::string exact = p + "." + std::to_string(asked);
        return FileExists(exact) ? exact : std::string();
    }
    int v = HighestVersionKept(p);
    if (v > 0) return p + "." + std::to_string(v);
    return FileExists(p) ? p : std::string();
}

std::u16string ModelNameOfPath(const std::string& base) {
    std::string leaf = base.substr(base.rfind('/') == std::string::npos ? 0 : base.rfind('/') + 1);
    size_t dot = leaf.rfind('.');
    return Wide(dot == std::string::npos ? leaf : leaf.substr(0, dot));
}

bool SameName(const std::u16string& a, const std::u16string& b) { return Lower(Utf8(a)) == Lower(Utf8(b)); }

// Whether an element tree holds a reference to an item of `other`.
bool TreeRefersTo(const ProElementHandle* tree, const Model* other) {
    std::vector<const ProElementHandle*> pending{tree};
    while (!pending.empty()) {
        const ProElementHandle* e = pending.back();
        pending.pop_back();
        if (!e) continue;
        if (e->ref.owner == other) return true;
        for (const ItemRef& r : e->refs)
            if (r.owner == other) return true;
        if (e->collection)
            for (const auto& in : e->collection->instructions)
                for (const ItemRef& r : in.refs)
                    if (r.owner == other) return true;
        for (const ProElementHandle* child : e->children) pending.push_back(child);
    }
    return false;
}

bool ModelRefersTo(const Model& m, const Model* other) {
    for (const auto& f : m.features)
        if (TreeRefersTo(f->tree.get(), other) || TreeRefersTo(f->patternTree.get(), other)) return true;
    return false;
}

// The erasures asked for so far leave the session now: the models go, and so do their windows. A model that a
// model staying in the session still refers to stays too, its erasure still asked for, as the host keeps what
// the models in its session depend on.
void CarryOutErasures() {
    auto& ms = TheSession().models;
    for (bool kept = true; kept;) {
        kept = false;
        for (const auto& doomed : ms) {
            if (!doomed->erasePending) continue;
            for (const auto& m : ms)
                if (!m->erasePending && m != doomed && ModelRefersTo(*m, doomed.get())) {
                    doomed->erasePending = false;
                    doomed->erasureDeferred = true;
                    kept = true;
                    break;
                }
        }
    }
    for (const auto& m : ms)
        if (m->erasePending) {
            ForgetWindowsOf(m.get());
            TheSession().treetoolRefreshes.erase(m.get());
        }
    ms.erase(std::remove_if(ms.begin(), ms.end(), [](const std::unique_ptr<Model>& m) { return m->erasePending; }),
             ms.end());
    for (const auto& m : ms)
        if (m->erasureDeferred) {
            m->erasureDeferred = false;
            m->erasePending = true;
        }
}

Model* InSession(const std::u16string& name, int type) {
    for (Model* m : TheSession().models.Named(name))
        if (m->type == type && SameName(m->name, name)) return m;
    return nullptr;
}

// Written beside the file and renamed into place: a save cut short leaves no part of a model under its name.
// A failure leaves the system's reason as the thread's last error.
// A model's file from outside stays outside input (NoteSavedModelFile).
bool WriteFile(const std::string& path, const std::string& text, const Model& of) {
    std::string error;
    if (!filewrite::WriteBytesReplacing(path, text, &error)) return false;
    NoteSavedModelFile(text, of);
    return true;
}

// A model file: a regular file within the bound; with `underFolders`, one below the folders a model file may read.
bool ReadFile(const std::string& path, bool underFolders, std::string& text, std::string& why) {
    return ReadHostFile(path, kMaxModelFileBytes, underFolders, text, why);
}

// The host says on its log what a model opened from its file lost: each component whose model is missing, each
// kept shape it refused (an import's, the part kept built) and each import whose file it did not read.
void SayWhatTheOpenLost(const Model& m) {
    const std::string model = Utf8(m.name);
    if (!m.builtRefused.empty())
        std::fprintf(stderr, "simulated host: kept shape refused: %s: the built final shape: %s\n", model.c_str(),
                     m.builtRefused.c_str());
    for (const auto& f : m.features) {
        const std::string feature = Utf8(f->Name());
        if (f->type == PRO_FEAT_COMPONENT && f->Status() == PRO_FEAT_UNREGENERATED)
            std::fprintf(stderr, "simulated host: component missing: %s: %s: %s\n", model.c_str(), feature.c_str(),
                         f->failure.c_str());
        else if (!f->importFailure.empty() && !f->importText.empty())
            std::fprintf(stderr, "simulated host: kept shape refused: %s: the importShape of %s: %s\n", model.c_str(),
                         feature.c_str(), f->importFailure.c_str());
        else if (!f->importFailure.empty())
            std::fprintf(stderr, "simulated host: import refused: %s: %s: %s\n", model.c_str(), feature.c_str(),
                         f->importFailure.c_str());
    }
}

// `why`, when given, receives the reason of a failure other than a model without a file. A model brought in for
// a component (not `settle`) is not one of the assemblies being placed; with `confined` (a path a model file
// names) it is read only from below the folders a model file may read.
ProError LoadModel(const std::string& nameOrPath, int fileType, ProMdl* mdl, bool settle, std::string* why = nullptr,
                   bool confined = false) {
    std::string base;
    std::string file = ResolveFile(nameOrPath, fileType, &base, confined);
    std::u16string name = ModelNameOfPath(base);
    int type = Lower(base).compare(base.size() - 4, 4, ".asm") == 0 ? PRO_MDL_ASSEMBLY : PRO_MDL_PART;
    if (fileType == PRO_MDLFILE_PART || fileType == PRO_MDLFILE_ASSEMBLY)
        type = fileType == PRO_MDLFILE_ASSEMBLY ? PRO_MDL_ASSEMBLY : PRO_MDL_PART;
    if (!settle && BeingPlaced(name, type)) {
        if (why) *why = "the assembly " + Utf8(name) + " is being placed already: an assembly cannot place itself";
        return PRO_TK_BAD_CONTEXT;
    }
    if (Model* m = InSession(name, type)) {
        m->erasePending = false;
        m->openedAt = ++TheSession().openClock;
        *mdl = ToMdl(m);
        return PRO_TK_NO_ERROR;
    }
    if (file.empty()) {
        if (why && confined && !MayLookIn(DirOf(base))) *why = base + " lies outside the folders a model file may read";
        return PRO_TK_E_NOT_FOUND;
    }
    std::string text, error;
    if (!ReadFile(file, confined, text, error)) {
        if (why) *why = error;
        return PRO_TK_E_NOT_FOUND;
    }
    // What was read is opened only once a child came through the same contents (unless the host wrote them).
    const VettedOpen vetted(file, text,
                            [&] { return LoadModel(nameOrPath, fileType, mdl, settle, nullptr, confined); });
    if (vetted.Refused()) {
        if (why) *why = vetted.Reason();
        return PRO_TK_GENERAL_ERROR;
    }
    // Before a model comes in from its file the host settles its session: what was erased goes now. Not
    // while a model being evaluated brings in what it places, since that model may be among them.
    if (settle) CarryOutErasures();
    // The model the child made of the file, when it handed one back; else the file's own.
    std::unique_ptr<Model> m = vetted.TakeModel(name);
    const bool taken = m != nullptr;
    bool built = false;
    if (!taken) {
        m = std::make_unique<Model>();
        m->name = name;
        if (!ModelFromJson(text, *m, error, &built)) {
            if (why) *why = file + " cannot be read: " + error;
            return PRO_TK_GENERAL_ERROR;
        }
    }
    if (m->type != type) {
        if (why) *why = file + " holds no model of that type";
        return PRO_TK_INVALID_TYPE;
    }
    m->name = name;
    m->originPath = file;
    StripVersion(file, &m->version);
    // The host's save of a model from outside is outside input as that model is, from its open on.
    if (vetted.SavedFromOutside()) {
        m->outsideBudget = vetted.Budget();
        m->outsideBytes = m->outsideBudget->bytes;
    }
    // A part its file keeps built is not evaluated again: only what its relations change is.
    // The host's own open of a file from outside after its child is bounded (VettedOpen): past it, the file is
    // refused as a child past its bound refuses it.
    try {
        if (!taken) Regenerate(*m, built ? m->features.size() : 0);
    } catch (const OutsideWorkPastBound&) {
        if (why) *why = vetted.PastBound(file);
        return PRO_TK_GENERAL_ERROR;
    }
    const bool changed = m->modified;
    m->modified = false;
    m->openedAt = ++TheSession().openClock;
    SayWhatTheOpenLost(*m);
    vetted.Opened(*m, changed);
    // Its open was bounded by its child; what the host does with it later is bounded as that was.
    if (vetted.FromOutside() && !vetted.SavedFromOutside()) {
        m->outsideBudget = vetted.Budget();
        m->outsideBytes = m->outsideBudget->bytes;
    }
    *mdl = ToMdl(m.get());
    TheSession().models.push_back(std::move(m));
    return PRO_TK_NO_ERROR;
}

}  // namespace

namespace tk {

ProError ProMdlnameRetrieve(const ProCharType* name, ProMdlfileType type, ProMdl* mdl) {
    if (!name || !*name || !mdl) return PRO_TK_BAD_INPUTS;
    *mdl = nullptr;
    std::string why;
    const ProError st = LoadModel(Utf8(name), type, mdl, true, &why);
    // The host says on its log why it refused a model file it found.
    if (!why.empty()) std::fprintf(stderr, "simulated host: model file refused: %s\n", why.c_str());
    return st;
}

ProError ProMdlFiletypeLoad(const ProCharType* path, ProMdlfileType type, ProBoolean, ProMdl* mdl) {
    return tk::ProMdlnameRetrieve(path, type, mdl);
}

ProError ProMdlSave(ProMdl mdl) {
    Model* m = ToModel(mdl);
    if (!m) return PRO_TK_BAD_INPUTS;
    std::string dir = m->originPath.empty() ? TheSession().currentDir : DirOf(m->originPath);
    std::string base = (dir.empty() ? std::string() : dir + "/") + Utf8(m->name) + Extension(m->type);
    // A model its own file could not bring back (a number the file cannot hold) is not saved.
    bool readsBack = false;
    const std::string text = ModelToJson(*m, &readsBack);
    if (!readsBack) return PRO_TK_GENERAL_ERROR;
    bool kept = false;
    int v = std::max(HighestVersionKept(base, &kept), 0) + 1;
    if (kept && FileExists(base + "." + std::to_string(v))) {  // written while another write of ours was on the way
        KnownFolders().erase(dir);
        v = std::max(HighestVersion(base), 0) + 1;
    }
    std::string path = base + "." + std::to_string(v);
    if (!WriteFile(path, text, *m)) return PRO_TK_GENERAL_ERROR;
    m->originPath = path;
    m->version = v;
    m->modified = false;
    return PRO_TK_NO_ERROR;
}

// Erasure waits until control is back in the host (ReturnToHost), or until the host next reads a model
// from its file, whichever comes first.
// A model the host holds on to (test control RefuseErase) answers a general error and stays.
ProError ProMdlErase(ProMdl mdl) {
    Model* m = ToModel(mdl);
    if (!m) return PRO_TK_BAD_INPUTS;
    if (m->eraseRefused) return PRO_TK_GENERAL_ERROR;
    m->erasePending = true;
    return PRO_TK_NO_ERROR;
}

// An assembly goes with the models its components place (unless a window shows them).
ProError ProMdlEraseAll(ProMdl mdl) {
    Model* m = ToModel(mdl);
    if (!m) return PRO_TK_BAD_INPUTS;
    if (m->eraseRefused) return PRO_TK_GENERAL_ERROR;
    MarkErasure(*m);
    return PRO_TK_NO_ERROR;
}

// Every model no window shows goes, at once, and with it every erasure asked for before.
ProError ProMdlEraseNotDisplayed() {
    for (auto& m : TheSession().models)
        if (!IsDisplayed(m.get()) && !m->eraseRefused) m->erasePending = true;
    CarryOutErasures();
    return PRO_TK_NO_ERROR;
}

ProError ProMdlTypeGet(ProMdl mdl, ProMdlType* type) {
    Model* m = ToModel(mdl);
    if (!m || !type) return PRO_TK_BAD_INPUTS;
    *type = m->type;
    return PRO_TK_NO_ERROR;
}

ProError ProMdlMdlnameGet(ProMdl mdl, ProCharType* name) {
    Model* m = ToModel(mdl);
    if (!m || !name) return PRO_TK_BAD_INPUTS;
    CopyWide(m->name, name, PRO_MDLNAME_SIZE);
    return PRO_TK_NO_ERROR;
}

ProError ProMdlnameInit(const ProCharType* name, ProMdlType type, ProMdl* mdl) {
    if (!name || !mdl) return PRO_TK_BAD_INPUTS;
    Model* m = InSession(name, type);
    if (!m) return PRO_TK_E_NOT_FOUND;
    *mdl = ToMdl(m);
    return PRO_TK_NO_ERROR;
}

ProError ProMdlnameCopy(ProMdl mdl, const ProCharType* newName, ProMdl* copy) {
    Model* m = ToModel(mdl);
    if (!m || !newName || !*newName || !copy) return PRO_TK_BAD_INPUTS;
    std::u16string name = newName;
    if (name.size() >= PRO_MDLNAME_SIZE || name.find(u'.') != std::u16string::npos ||
        name.find(u'/') != std::u16string::npos || name.find(u'\\') != std::u16string::npos)
        return PRO_TK_INVALID_NAME;
    if (InSession(name, m->type)) return PRO_TK_E_FOUND;
    auto c = std::make_unique<Model>();
    c->name = name;
    std::string error;
    bool built = false;
    if (!CopyModel(*m, *c, error, &built)) return PRO_TK_GENERAL_ERROR;
    c->name = name;
    // A copy of a model from outside is outside input as the model is, its evaluations within the same budget.
    c->outsideBytes = m->outsideBytes;
    c->outsideBudget = m->outsideBudget;
    // A copy of a built part is not evaluated again: only what its relations change is.
    if (!Regenerate(*c, built ? c->features.size() : 0)) return PRO_TK_GENERAL_ERROR;
    Model* raw = c.get();
    TheSession().models.push_back(std::move(c));
    ProError st = tk::ProMdlSave(ToMdl(raw));  // the copy is written into the current folder
    if (st != PRO_TK_NO_ERROR) {
        TheSession().models.pop_back();
        return st;
    }
    *copy = ToMdl(raw);
    return PRO_TK_NO_ERROR;
}

ProError ProMdlOriginGet(ProMdl mdl, ProCharType* path) {
    Model* m = ToModel(mdl);
    if (!m || !path) return PRO_TK_BAD_INPUTS;
    if (m->originPath.empty()) return PRO_TK_E_NOT_FOUND;
    CopyWide(Wide(m->originPath), path, PRO_PATH_SIZE);
    return PRO_TK_NO_ERROR;
}

ProError ProMdlIsSaveAllowed(ProMdl mdl, ProBoolean, ProBoolean* allowed) {
    if (!ToModel(mdl) || !allowed) return PRO_TK_BAD_INPUTS;
    *allowed = PRO_B_TRUE;
    return PRO_TK_NO_ERROR;
}

ProError ProMdlModificationVerify(ProMdl mdl, ProBoolean* modified) {
    Model* m = ToModel(mdl);
    if (!m || !modified) return PRO_TK_BAD_INPUTS;
    *modified = m->modified;
    return PRO_TK_NO_ERROR;
}

ProError ProSessionMdlList(ProMdlType type, ProMdl** models) {
    if (!models) return PRO_TK_BAD_INPUTS;
    std::vector<ProMdl> v;
    for (auto& m : TheSession().models)
        if (m->type == type) v.push_back(ToMdl(m.get()));
    if (v.empty()) return PRO_TK_E_NOT_FOUND;
    *models = MakeArray(v);
    return PRO_TK_NO_ERROR;
}

ProError ProMdlToModelitem(ProMdl mdl, ProModelitem* item) {
    Model* m = ToModel(mdl);
    if (!m || !item) return PRO_TK_BAD_INPUTS;
    item->type = m->type;
    item->id = -1;
    item->owner = mdl;
    return PRO_TK_NO_ERROR;
}

ProError ProDirectoryCurrentGet(ProCharType* path) {
    if (!path) return PRO_TK_BAD_INPUTS;
    std::string d = TheSession().currentDir;
    if (d.empty()) {
        char buf[4096];
        d = ::getcwd(buf, sizeof buf) ? buf : "";
    }
    CopyWide(Wide(d + "/"), path, PRO_PATH_SIZE);
    return PRO_TK_NO_ERROR;
}

ProError ProDirectoryChange(const ProCharType* path) {
    if (!path || !*path) return PRO_TK_BAD_INPUTS;
    std::string p = NormalizePath(Utf8(path));
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (!DirExists(p)) return PRO_TK_E_NOT_FOUND;
    TheSession().currentDir = p;
    return PRO_TK_NO_ERROR;
}

ProError ProConfigoptSet(const ProCharType* option, const ProCharType* value) {
    if (!option || !*option || !value) return PRO_TK_BAD_INPUTS;
    TheSession().configOptions[option] = value;
    return PRO_TK_NO_ERROR;
}

ProError ProConfigoptionGet(const ProCharType* option, ProCharType* value) {
    if (!option || !value) return PRO_TK_BAD_INPUTS;
    auto it = TheSession().configOptions.find(option);
    if (it == TheSession().configOptions.end()) return PRO_TK_E_NOT_FOUND;
    CopyWide(it->second, value, PRO_PATH_SIZE);
    return PRO_TK_NO_ERROR;
}

ProError ProMdlPrincipalunitsystemGet(ProMdl mdl, ProUnitsystem* system) {
    Model* m = ToModel(mdl);
    if (!m || !system) return PRO_TK_BAD_INPUTS;
    system->owner = mdl;
    CopyWide(m->unit == "in"   ? u"Inch lbm Second (IPS)"
             : m->unit == "cm" ? u"centimeter Gram Second (CGS)"
                               : u"millimeter Newton Second (mmNs)",
             system->name, PRO_NAME_SIZE);
    return PRO_TK_NO_ERROR;
}

ProError ProUnitsystemUnitGet(ProUnitsystem* system, int unitType, ProUnititem* unit) {
    if (!system || !unit) return PRO_TK_BAD_INPUTS;
    Model* m = ToModel(system->owner);
    if (!m) return PRO_TK_BAD_INPUTS;
    if (unitType != PRO_UNITTYPE_LENGTH) return PRO_TK_E_NOT_FOUND;
    unit->owner = system->owner;
    CopyWide(Wide(m->unit), unit->name, PRO_NAME_SIZE);
    return PRO_TK_NO_ERROR;
}

ProError ProHostReleaseNumberGet(int* release) {
    if (!release) return PRO_TK_BAD_INPUTS;
    *release = TheSession().release;
    return PRO_TK_NO_ERROR;
}

}  // namespace tk

// ---- the host's own set-up and test control --------------------------------------------------------------

void Start() {
    ResetSession();
    win32sim::SetReturnToHostHook(&ReturnToHost);
}

void ResetSession() {
    TheSession().models.clear();
    TheSession().currentDir.clear();
    TheSession().configOptions.clear();
    TheSession().windows.clear();
    TheSession().currentWindow = -1;
    TheSession().nextWindowId = 1;
    TheSession().pendingMacro.clear();
    TheSession().macroLog.clear();
    TheSession().macroError.clear();
    TheSession().selectionBuffer.clear();
    TheSession().openClock = 0;
    TheSession().treetoolRefreshes.clear();
    TheSession().lookupsExamined = 0;
    TheSession().standingLookedAt = 0;
    TheSession().models.examined = 0;
    ResetUserInterface();
    protk::ResetControls();
    ScriptMergeDefects("", 0);
    ScriptMergeRefusal(0);
    RegisterFunctions();
}

void ReturnToHost() { CarryOutErasures(); }

ProError RetrieveDuringEvaluation(const std::u16string& nameOrPath, int fileType, bool confined, ProMdl* mdl,
                                  std::string* why) {
    if (nameOrPath.empty() || !mdl) return PRO_TK_BAD_INPUTS;
    *mdl = nullptr;
    return LoadModel(Utf8(nameOrPath), fileType, mdl, false, why, confined);
}

std::string InstallTemplates(const std::string& folder) {
    std::string root = NormalizePath(folder);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::string dir = root + "/templates";
    ::mkdir(root.c_str(), 0755);
    ::mkdir(dir.c_str(), 0755);
    // A host killed while it wrote a template left the file it was writing beside it.
    filewrite::SweepAbandonedWrites(dir);
    const struct {
        const char* kind;
        const char* file;
    } templates[] = {{"mm", "mmns_part_solid.prt"},
                     {"inch", "inlbs_part_solid.prt"},
                     {"asm", "mmns_asm_design.asm"},
                     {"asm_inch", "inlbs_asm_design.asm"}};
    for (const auto& t : templates) {
        Model m;
        m.name = Wide(std::string(t.file).substr(0, std::string(t.file).size() - 4));
        MakeTemplateModel(m, t.kind);
        WriteFile(dir + "/" + t.file, ModelToJson(m), m);
    }
    ::setenv("PRO_DIRECTORY", root.c_str(), 1);
    return dir + "/";
}

void SetReleaseNumber(int release) { TheSession().release = release; }

void ScriptStatus(const std::string& function, int nth, ProError status) { protk::ScriptStatus(function, nth, status); }
bool DropFunction(const std::string& function) { return protk::DropFunction(function); }
void RaiseAccessViolationIn(const std::string& function) { protk::ArmAccessViolation(function); }
void SetCallLog(bool on) { protk::SetCallLog(on); }
const std::vector<std::string>& CallLog() { return protk::CallLog(); }
void ClearCallLog() { protk::ClearCallLog(); }

int SessionModelCount() { return static_cast<int>(TheSession().models.size()); }

long FolderListings() { return folderListings; }
long SessionModelsExamined() { return TheSession().models.examined; }

std::string FeatureFailure(ProMdl model, int featureId) {
    Model* m = ToModel(model);
    Feature* f = m ? m->FindFeature(featureId) : nullptr;
    return f ? f->failure : std::string();
}

}  // namespace simhost
