// Small services the v1 drivers and builders share: the engine's folder and control files, files and folders,
// text for the host, safe names, the feature and dimension visits of the part driver, the decimal-places
// option and the release of the models an assembly request made. [UI thread] only; nothing here throws.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/toolkit/pro_types.h"

// The engine's folder: the plug-in's deployment root (its module folder, or that folder's parent when it is
// "bin"); "" when the module path cannot be had. Logs and control files live there.
std::string V1RootFolder();

// "oldround.txt", "nosecframe.txt", "v1_dump_stl.txt": present as a file or a folder in the root folder.
bool V1ControlFileExists(const std::string& name);

// Whole file content, unconverted; "" when it cannot be opened.
std::string V1ReadFile(const std::string& path);
// Copies over an existing target; false on failure, with the system error available from GetLastError.
bool V1CopyFile(const std::string& source, const std::string& target);
// Creates every missing level (a drive "X:" is never created); true when the path then names a folder.
bool V1MakeDirs(const std::string& folder);
// V1MakeDirs of the folder before the last separator; true when there is no separator.
bool V1MakeParentDirs(const std::string& file);

// UTF-8, else the system code page; "" for empty input or a failed conversion.
std::u16string V1Utf8ToWide(const std::string& text);
std::string V1WideToUtf8(const ProCharType* text);
// Into a host path buffer (PRO_MDLNAME_SIZE units): false when empty or longer than 361 units.
bool V1ToWidePath(const std::string& path, ProCharType* buffer);
// Into a host name buffer (PRO_NAME_SIZE units), cut to 31 units.
void V1ToWideName(const std::string& name, ProCharType* buffer);

// A name safe for a host feature or model file: unsafe ASCII bytes (separators of both kinds included) become
// "_", at most 31 bytes without splitting a character, "unnamed" when nothing is left.
std::string V1SanitiseName(const std::string& text);

struct V1FeatureCounts {
    int total = 0, active = 0, suppressed = 0, unregenerated = 0, other = 0;
    std::vector<std::pair<int, int>> notActive;  // (feature id, status) whose status was read and is not 0
};
V1FeatureCounts V1CountFeatures(ProSolid model);
ProError V1FeatureStatusVisit(ProFeature* feature, ProError status, ProAppData data);
ProError V1CountVisibleByType(ProFeature* feature, ProError status, ProAppData data);        // std::map<int, int>*
ProError V1CollectTemplateFeatureId(ProFeature* feature, ProError status, ProAppData data);  // std::set<int>*

// (hidden, failed) counters of V1HideAuxDatum; (visited, changed) of V1TidyDimensionDecimals.
struct V1Counters {
    int first = 0, second = 0;
};
ProError V1HideAuxDatum(ProFeature* feature, ProError status, ProAppData data);
ProError V1TidyDimensionDecimals(ProDimension* dimension, ProError status, ProAppData data);
// The fewest decimals from 2 to 8 that show the value exactly (to 1e-6 of a unit in the last place); -1 for none.
int V1DecimalsFor(double value);

// The "default_dec_places" option found at the start of a part build.
struct V1SavedDecPlaces {
    std::u16string value;
    bool has = false;
};
V1SavedDecPlaces V1ReadDefaultDecPlaces();
// Back to the saved value, or "2" when there was none.
void V1SetDefaultDecPlaces(const V1SavedDecPlaces& saved);

// Clears the tracking flag, erases the listed models (unless kept in session) and empties the list.
void V1EraseCreatedModels();
