// The simulated host: a session of models kept in files, features from element trees, sketcher sections
// and real B-rep geometry. Start() hands the host's functions to the toolkit (platform/toolkit) as the CAD
// host does at plug-in start-up; after that the engine reaches the host only through the toolkit calls.
// Everything runs on the caller's thread. The functions below are the host's own set-up and test control.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/toolkit/pro_types.h"
#include "platform/toolkit/toolkit_table.h"

namespace simhost {

// Fills the toolkit's function table with every function the host offers (and resets the session).
void Start();
// Empties the session (models, current folder, options) and clears scripts, drops and the call log.
// The toolkit table is filled again, so dropped functions come back.
void ResetSession();
// Control returns to the host: pending erasures take effect. Start() hooks this into the window system's
// outermost message loop (win32sim::SetReturnToHostHook); a test that resets the window system afterwards
// hooks it again itself.
void ReturnToHost();

// Writes the host's templates into folder/templates ("mmns_part_solid.prt", "inlbs_part_solid.prt",
// "mmns_asm_design.asm", "inlbs_asm_design.asm") and sets PRO_DIRECTORY to folder, as an installed host has it.
// Answers the templates folder (with a trailing '/').
std::string InstallTemplates(const std::string& folder);

// The folders (and what lies below them) from which a model file may have the host read the files it names: the
// file of an import feature that kept only its file's path, and the model file of a component. Empty, as at
// start: any regular file. `modelFolders` are the folders the plug-in writes its models into (inside `folders`):
// each of them, and each folder directly in it, is the host's own wherever a link puts it. Other links are
// followed and their ends must lie below the folders too.
void SetImportFolders(const std::vector<std::string>& folders, const std::vector<std::string>& modelFolders = {});

// Host release number answered by the release query (default 38).
void SetReleaseNumber(int release);

// Test control: statuses, missing functions, access violations, call log.
void ScriptStatus(const std::string& function, int nth, ProError status);  // nth call from now
bool DropFunction(const std::string& function);
void RaiseAccessViolationIn(const std::string& function);  // the next call of function faults
void SetCallLog(bool on);
// The next `count` solid merges, after the `skip` merges made first, come out defective: "nocut" (the part
// unchanged), "sandwich" (both solids side by side) or "negative" (the source inside out beside the part); ""
// or count 0 ends it. ResetSession ends it too.
void ScriptMergeDefects(const std::string& kind, int count, int skip = 0);
// The nth merge of another part's solid created from now (1: the next) is refused: its creation answers
// status and makes no feature. Each call scripts one more; nth 0 clears them, and so does ResetSession.
void ScriptMergeRefusal(int nth, ProError status = PRO_TK_GENERAL_ERROR);
const std::vector<std::string>& CallLog();  // "ProMdlSave=0", …
void ClearCallLog();

// The host holds on to the model: erasing it answers an error and it stays in the session (as a model
// held by another application would).
void RefuseErase(ProMdl model, bool refuse);

// The host wrote a model file with these contents (its saves and templates say so themselves): a file that holds
// them opens without the bounded child a model file from outside opens in first.
void NoteWrittenModelFile(const std::string& text);

// All the evaluations of each model from outside opened from now on (its open's child, every later evaluation's
// child and the host's own work on it, over its copies and saves) take at most `bound` in all; zero or less goes
// back to the bound its file's size sets (twice what its open may take). Answers the bound set before (zero when
// none was).
std::chrono::milliseconds SetOutsideEvaluationBound(std::chrono::milliseconds bound);

// Inspection for tests (the host's own view, not a toolkit call).
int SessionModelCount();
// How many times so far a folder was listed for the numbered versions of a model being retrieved or saved.
long FolderListings();
// How many models of the session the lookups of a model by its name (an open, a component's model, an erasure
// with what it places) have looked at since the session began.
long SessionModelsExamined();
// The failure text of a feature that did not regenerate ("" when it did or is unknown).
std::string FeatureFailure(ProMdl model, int featureId);
// Why the model's relations did not run at the last regeneration ("" when they ran or there are none).
std::string RelationError(ProMdl model);
// How many features, parameters and dimensions the host's lookups of a feature by id or by its section, an item
// by name, a datum by its item, a parameter by name and a dimension by id, by symbol or by feature have looked
// at since the session began.
long LookupEntriesExamined();
// How many features the checks that an assembly stands as it was evaluated (so that constraints, a position or a
// regeneration that moves no component evaluate nothing) have looked at since the session began.
long StandingChecksLookedAt();
// How many dimension ids the listings of a section's dimensions have handed out so far.
long SectionDimensionIdsListed();
// How many part dimensions the host has read to pair section dimensions with the part's.
long SectionPartDimensionsRead();

// A host window as the host sees it (exists false for an unknown id; -1 names the current window).
struct WindowInfo {
    bool exists = false;
    int id = -1;
    ProMdl model = nullptr;
    int activations = 0, refreshes = 0, refits = 0, repaints = 0;
};
WindowInfo WindowState(int window);
int TreetoolRefreshCount(ProMdl model);
// Every macro text ProMacroExecute took, in order.
const std::vector<std::u16string>& ExecutedMacros();
// Why the last macro ProMacroExecute played stopped ("" when it ran through).
const std::string& LastMacroError();

// ---- User interface --------------------------------------------------------------------------------------

// The folder where the host finds the plug-in's ribbon files, message files and "resource/" icons.
void SetTextFolder(const std::string& folder);
// Forgets commands, ribbons, menus and shown messages (the text folder stays).
void ResetUserInterface();

struct CommandInfo {
    ProCmdId id = 0;
    std::string name, label, help, icon;
};
std::vector<CommandInfo> Commands();
// Presses the command's button: its access callback is asked, then its action runs. The action's answer;
// -4 for an unknown command, -8 when the access callback says it is not available.
int PressCommand(const std::string& name);

struct MenuButton {
    std::string name, label;
    ProCmdId command = 0;
};
struct MenuInfo {
    std::string name, label, neighbor;
    bool after = true;
    std::vector<MenuButton> buttons;
};
std::vector<std::string> LoadedRibbons();
std::vector<MenuInfo> Menus();

// A message shown with ProMessageDisplay: the key's text from the message file with the argument put in.
struct ShownMessage {
    std::string file, key, argument, text;
};
std::vector<ShownMessage> ShownMessages();

// Every function the host offers, as the table it hands a plug-in at start-up.
std::vector<protk::TableEntry> FunctionTable();

}  // namespace simhost
