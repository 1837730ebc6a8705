/*
 * Gives the v1 code its path and text conversion, file and folder helpers, and the callbacks that
 * the host runs once per feature or dimension. Paths stay UTF-8 strings and go through
 * V1Utf8ToWide just before a Win32 or host call, so a path that cannot be converted arrives there
 * empty. The visit callbacks return PRO_TK_NO_ERROR on every path, so one unreadable item does not
 * end the walk. Their results go through the untyped data pointer, which must point to the type
 * that the callback casts to. Hiding datums, pumping and erasing models also depend on g_v1
 * globals that must be set beforehand.
 */
#include "legacy_v1/v1_util.h"

#include <cmath>
#include <cstdio>
#include <set>

#include "common/deployment_root.h"
#include "common/pro_str.h"
#include "legacy_v1/v1_state.h"
#include "platform/toolkit/pro_toolkit.h"
#include "platform/win32/win32.h"

namespace {

// Full stop, both separators, colon, asterisk, question mark, double quote, angle brackets, vertical bar,
// comma, semicolon, parentheses, square brackets, braces, number sign, percent, ampersand, plus, equals,
// blank, tab, CR and LF. The backslash is in the set so that no name can reach into a subfolder.
const char g_v1NameBadChars[] = "./\\:*?\"<>|,;()[]{}#%&+= \t\r\n";

// INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would pass
// the directory test.
bool IsFolder(const std::u16string& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsDrive(const std::string& text) { return text.size() == 2 && text[1] == ':'; }

}  // namespace

std::string V1RootFolder() { return GetDeploymentRoot(); }

bool V1ControlFileExists(const std::string& name) {
    const std::string root = V1RootFolder();
    // With an empty root the path would become "\name", which points to the root of the current
    // drive.
    if (root.empty()) return false;
    return GetFileAttributesW(V1Utf8ToWide(root + "\\" + name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Binary mode keeps CR LF pairs as they are, and _SH_DENYNO allows opening a file that another
// process still has open for writing. An empty file and one that cannot be opened both give "".
std::string V1ReadFile(const std::string& path) {
    std::string text;
    FILE* file = _wfsopen(V1Utf8ToWide(path).c_str(), u"rb", _SH_DENYNO);
    if (!file) return text;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, n);
    std::fclose(file);
    return text;
}

bool V1CopyFile(const std::string& source, const std::string& target) {
    const std::u16string from = V1Utf8ToWide(source);
    const std::u16string to = V1Utf8ToWide(target);
    if (from.empty() || to.empty()) {
        // No system call has failed at this point, so the error is set by hand to give
        // GetLastError a meaning.
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return CopyFileW(from.c_str(), to.c_str(), 0) != 0;
}

bool V1MakeDirs(const std::string& folder) {
    if (folder.empty()) return false;
    // Starts at 1 so that a leading separator gives no empty prefix. For "C:\a\b" the prefix "C:"
    // is skipped, "C:\a" is created here and the full path after the loop. Results are ignored
    // because CreateDirectoryW also fails for a folder that exists; IsFolder decides at the end.
    for (std::size_t i = 1; i < folder.size(); ++i) {
        if (folder[i] != '\\' && folder[i] != '/') continue;
        const std::string prefix = folder.substr(0, i);
        if (IsDrive(prefix)) continue;
        CreateDirectoryW(V1Utf8ToWide(prefix).c_str(), nullptr);
    }
    const std::u16string wide = V1Utf8ToWide(folder);
    CreateDirectoryW(wide.c_str(), nullptr);
    return IsFolder(wide);
}

bool V1MakeParentDirs(const std::string& file) {
    if (file.empty()) return false;
    const std::size_t sep = file.find_last_of("\\/");
    // A bare file name lies in the current folder, so there is nothing to create.
    if (sep == std::string::npos) return true;
    if (sep == 0) return false;
    return V1MakeDirs(file.substr(0, sep));
}

std::u16string V1Utf8ToWide(const std::string& text) {
    if (text.empty()) return std::u16string();
    std::u16string wide;
    if (TryUtf8ToWstring(text, &wide) && !wide.empty()) return wide;
    // The system code page: here, as on a UTF-8 system, invalid sequences come out as U+FFFD.
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return std::u16string();
    // The length is passed explicitly, so n counts no terminator and the second call fills exactly
    // n units.
    wide.assign(static_cast<std::size_t>(n), u'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    return wide;
}

std::string V1WideToUtf8(const ProCharType* text) { return WideCStrToUtf8(text); }

bool V1ToWidePath(const std::string& path, ProCharType* buffer) {
    const std::u16string wide = V1Utf8ToWide(path);
    // One unit is kept for the terminator. A long path is refused, not cut, since a cut path would
    // name another file; the buffer is then left untouched.
    if (wide.empty() || wide.size() > PRO_MDLNAME_SIZE - 1) return false;
    std::copy(wide.begin(), wide.end(), buffer);
    buffer[wide.size()] = 0;
    return true;
}

void V1ToWideName(const std::string& name, ProCharType* buffer) {
    std::u16string wide = V1Utf8ToWide(name);
    // Unlike V1ToWidePath this cuts and cannot report failure; a name that cannot be converted
    // leaves an empty string in the buffer.
    if (wide.size() > PRO_NAME_SIZE - 1) wide.resize(PRO_NAME_SIZE - 1);
    std::copy(wide.begin(), wide.end(), buffer);
    buffer[wide.size()] = 0;
}

std::string V1SanitiseName(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Bytes from 128 up belong to multi-byte UTF-8 characters and stay. The set is built from
        // a C string and so lacks the zero byte, which the next line handles.
        if (byte < 128 && byte != 0 && std::string(g_v1NameBadChars).find(c) != std::string::npos) c = '_';
        if (byte == 0) c = '_';
    }
    if (out.empty()) return "unnamed";
    if (out.size() >= 32) {
        // Steps back from byte 31 over continuation bytes (10xxxxxx) to the start of the character
        // that would be split. With 30 ASCII bytes and a two-byte character, p goes from 31 to 30
        // and the whole character is dropped.
        std::size_t p = 31;
        while (p > 0 && (static_cast<unsigned char>(out[p]) & 0xC0) == 0x80) --p;
        out.resize(p);
        // Reached when the text begins with 32 continuation bytes, which takes p down to 0.
        if (out.empty()) return "unnamed";
    }
    return out;
}

ProError V1FeatureStatusVisit(ProFeature* feature, ProError, ProAppData data) {
    V1FeatureCounts* counts = static_cast<V1FeatureCounts*>(data);
    ++counts->total;
    int status = 0;
    if (ProFeatureStatusGet(feature, &status) != PRO_TK_NO_ERROR) {
        // Counted, but not listed in notActive, because there is no status to store. So total
        // equals the sum of the other four counters, while notActive can be shorter than total
        // minus active.
        ++counts->other;
        return PRO_TK_NO_ERROR;
    }
    if (status == PRO_FEAT_ACTIVE) {
        ++counts->active;
        return PRO_TK_NO_ERROR;
    }
    if (status == PRO_FEAT_SUPPRESSED) ++counts->suppressed;
    else if (status == PRO_FEAT_UNREGENERATED) ++counts->unregenerated;
    else ++counts->other;
    counts->notActive.emplace_back(feature->id, status);
    return PRO_TK_NO_ERROR;
}

V1FeatureCounts V1CountFeatures(ProSolid model) {
    V1FeatureCounts counts;
    ProSolidFeatVisit(model, &V1FeatureStatusVisit, nullptr, &counts);
    return counts;
}

ProError V1CountVisibleByType(ProFeature* feature, ProError, ProAppData data) {
    ProBoolean visible = PRO_B_TRUE;
    ProFeatureVisibilityGet(feature, &visible);
    if (!visible) return PRO_TK_NO_ERROR;
    int type = 0;
    if (ProFeatureTypeGet(feature, &type) == PRO_TK_NO_ERROR) ++(*static_cast<std::map<int, int>*>(data))[type];
    return PRO_TK_NO_ERROR;
}

ProError V1CollectTemplateFeatureId(ProFeature* feature, ProError, ProAppData data) {
    static_cast<std::set<int>*>(data)->insert(feature->id);
    return PRO_TK_NO_ERROR;
}

ProError V1HideAuxDatum(ProFeature* feature, ProError, ProAppData data) {
    V1Counters* counters = static_cast<V1Counters*>(data);
    // Features whose ids are in the template set keep their visibility and are not counted.
    if (g_v1TemplateFeatureIds.count(feature->id)) return PRO_TK_NO_ERROR;
    int type = 0;
    if (ProFeatureTypeGet(feature, &type) != PRO_TK_NO_ERROR) return PRO_TK_NO_ERROR;
    if (type != PRO_FEAT_DATUM && type != PRO_FEAT_DATUM_AXIS && type != PRO_FEAT_DATUM_POINT) return PRO_TK_NO_ERROR;
    ProBoolean visible = PRO_B_TRUE;
    ProFeatureVisibilityGet(feature, &visible);
    if (!visible) return PRO_TK_NO_ERROR;
    const ProError hidden = ProModelitemHide(feature);
    // PRO_TK_NO_CHANGE counts as hidden, since the wanted state already holds.
    if (hidden == PRO_TK_NO_ERROR || hidden == PRO_TK_NO_CHANGE) ++counters->first;
    else ++counters->second;
    return PRO_TK_NO_ERROR;
}

// Scales by 10^d and accepts the first d that gives a whole number within 1e-6. For 0.125, d = 2
// gives 12.5 and fails, d = 3 gives 125 and is returned. A whole number such as 40 returns 2, and
// 1/3 returns -1.
int V1DecimalsFor(double value) {
    for (int d = 2; d <= 8; ++d) {
        const double scaled = value * std::pow(10.0, d);
        if (std::fabs(scaled - std::floor(scaled + 0.5)) < 1e-6) return d;
    }
    return -1;
}

ProError V1TidyDimensionDecimals(ProDimension* dimension, ProError, ProAppData data) {
    V1Counters* counters = static_cast<V1Counters*>(data);
    if (counters) {
        ++counters->first;
        // The counter has already been raised, so the callback runs at visits 200, 400 and so on,
        // and not without counters.
        if (counters->first % 200 == 0 && g_v1PumpCallback) g_v1PumpCallback(0, 0);
    }
    double value = 0;
    if (ProDimensionValueGet(dimension, &value) != PRO_TK_NO_ERROR) return PRO_TK_NO_ERROR;
    const int decimals = V1DecimalsFor(value);
    if (decimals < 0) return PRO_TK_NO_ERROR;
    int current = 0;
    // Writes only when the stored count differs or cannot be read.
    if (ProDimensionDecimalsGet(dimension, &current) != PRO_TK_NO_ERROR || current != decimals) {
        ProDimensionDecimalsSet(dimension, decimals);
        if (counters) ++counters->second;
    }
    return PRO_TK_NO_ERROR;
}

V1SavedDecPlaces V1ReadDefaultDecPlaces() {
    V1SavedDecPlaces saved;
    ProCharType value[PRO_PATH_SIZE] = {};
    // An option that is present but empty counts as not set.
    if (ProConfigoptionGet(u"default_dec_places", value) == PRO_TK_NO_ERROR && value[0] != 0) {
        saved.value = value;
        saved.has = true;
    }
    return saved;
}

void V1SetDefaultDecPlaces(const V1SavedDecPlaces& saved) {
    ProConfigoptSet(u"default_dec_places", saved.has ? saved.value.c_str() : u"2");
}

void V1EraseCreatedModels() {
    g_v1TrackCreatedModels = false;
    if (!g_v1KeepModelsInSession)
        for (ProMdl model : g_v1CreatedModels) ProMdlErase(model);
    // The list is emptied even when the models stay in session, so a later call cannot erase them.
    g_v1CreatedModels.clear();
}
