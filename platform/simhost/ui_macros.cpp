// The user interface of the simulated host as macros play it: the selection buffer, the model-tree search
// dialog, the mirror tool and renaming in the model tree.
//
// A macro is a list of commands "~ Verb arg ... ;"; an argument is a word or a `quoted` text, which holds
// anything but a backquote (so a quoted ';' or '~' is text, never a new command). ProMacroLoad checks the text
// and queues it; ProMacroExecute plays what is queued on the model the user interface works on: the model of
// the current window or, in a session whose current window shows none, the model retrieved last that is still
// open. The commands this host knows select features by name, mirror them about a datum plane and rename the
// mirror:
//   ~ Command `ProCmdMdlTreeSearch` ;                       opens the search dialog `selspecdlg0`
//   ~ Select `selspecdlg0` `SelOptionRadio` 1 `Feature`;     search for features (the only kind searched for)
//   ~ Select `selspecdlg0` `LookByOptionMenu` 1 `Feature`;   look them up as features
//   ~ Update `selspecdlg0` `ExtRulesLayout.ExtBasicNameLayout.BasicNameList` `NAME`;   the name searched for
//   ~ Activate `selspecdlg0` `EvaluateBtn`;                  finds the feature of that name (exactly)
//   ~ Activate `selspecdlg0` `ApplyBtn`;                     selects it; in the mirror tool it is the plane
//   ~ Activate `selspecdlg0` `CancelButton`;                 closes the dialog
//   ~ Command `ProCmdFtMirror` ;                             the mirror tool takes the selected features
//   ~ Activate `main_dlg_cur` `dashInst0.stdbtn_1`;          confirms the tool: the mirror feature is made
//                                                            and becomes the selection
//   ~ Command `ProCmdRename` ;                               renames the selected feature in the tree
//   ~ Update `main_dlg_cur` `PHTLeft.node_edit` `NAME`;      the new name
//   ~ Activate `main_dlg_cur` `PHTLeft.node_edit`;           takes it (an empty name, or one the host
//                                                            refuses, leaves the name as it was)
// A command the host does not know, or one that does not apply where the macro stands (a name no feature
// answers to, the mirror tool started with nothing selected or confirmed without a plane, a dialog left open
// at the end), stops the macro: the features it made are taken back, the reason is kept (LastMacroError) and
// ProMacroExecute answers -1. A macro that runs through answers 0.
#include <memory>

#include "platform/simhost/host_api.h"
#include "platform/simhost/simhost.h"

namespace simhost {
namespace {

struct MacroWord {
    std::u16string text;
    bool quoted = false;
};

struct MacroCommand {
    std::vector<MacroWord> words;  // the verb, then its arguments
};

bool Space(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The commands of a macro text; false with the reason when the text is not made of commands.
bool ParseMacro(const std::u16string& t, std::vector<MacroCommand>& out, std::string& why) {
    const size_t n = t.size();
    size_t p = 0;
    while (true) {
        while (p < n && (Space(t[p]) || t[p] == u';')) ++p;
        if (p >= n) break;
        if (t[p] != u'~') {
            why = "text outside a command at character " + std::to_string(p);
            return false;
        }
        ++p;
        MacroCommand c;
        while (p < n && t[p] != u';') {
            const char16_t ch = t[p];
            if (Space(ch)) {
                ++p;
            } else if (ch == u'~') {
                why = "a command starts inside another at character " + std::to_string(p);
                return false;
            } else if (ch == u'`') {
                const size_t close = t.find(u'`', p + 1);
                if (close == std::u16string::npos) {
                    why = "a quote opened at character " + std::to_string(p) + " is not closed";
                    return false;
                }
                c.words.push_back({t.substr(p + 1, close - p - 1), true});
                p = close + 1;
            } else {
                const size_t s = p;
                while (p < n && !Space(t[p]) && t[p] != u';' && t[p] != u'`' && t[p] != u'~') ++p;
                c.words.push_back({t.substr(s, p - s), false});
            }
        }
        if (c.words.empty() || c.words[0].quoted) {
            why = "a command without a verb";
            return false;
        }
        for (char16_t ch : c.words[0].text)
            if (!((ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z'))) {
                why = "\"" + Utf8(c.words[0].text) + "\" is not a verb";
                return false;
            }
        out.push_back(std::move(c));
    }
    if (out.empty()) why = "no command";
    return !out.empty();
}

std::string Shown(const MacroCommand& c) {
    std::string s = "~ " + Utf8(c.words[0].text);
    for (size_t i = 1; i < c.words.size(); ++i)
        s += c.words[i].quoted ? " `" + Utf8(c.words[i].text) + "`" : " " + Utf8(c.words[i].text);
    return s + ";";
}

// The model the user interface works on.
Model* UiModel() {
    int window = -1;
    ProMdl shown = nullptr;
    if (tk::ProWindowCurrentGet(&window) == PRO_TK_NO_ERROR && tk::ProWindowMdlGet(window, &shown) == PRO_TK_NO_ERROR &&
        shown)
        return ToModel(shown);
    Model* last = nullptr;
    for (const auto& m : TheSession().models)
        if (!m->erasePending && m->openedAt > 0 && (!last || m->openedAt > last->openedAt)) last = m.get();
    return last;
}

const std::u16string kSearchDialog = u"selspecdlg0";
const std::u16string kMainDialog = u"main_dlg_cur";

// One playing of a macro: where the dialogs stand and what was made.
class MacroPlayer {
public:
    explicit MacroPlayer(Model* model) : m_(model) {}

    bool Play(const std::vector<MacroCommand>& commands, std::string& why) {
        for (size_t i = 0; i < commands.size(); ++i) {
            std::string reason;
            if (!Run(commands[i], reason)) {
                why = "command " + std::to_string(i + 1) + " (" + Shown(commands[i]) + "): " + reason;
                return false;
            }
        }
        const char* open = search_     ? "the model tree search"
                           : tool_     ? "the mirror tool"
                           : renaming_ ? "the renaming"
                                       : nullptr;
        if (open) {
            why = std::string("the macro ends with ") + open + " still open";
            return false;
        }
        return true;
    }

    // Takes back every feature the macro made.
    void Undo() {
        if (made_.empty() || !IsLiveModel(m_)) return;
        std::vector<int> ids = made_;
        tk::ProFeatureDelete(static_cast<ProSolid>(ToMdl(m_)), ids.data(), static_cast<int>(ids.size()), nullptr, 0);
        made_.clear();
    }

private:
    static bool Arg(const MacroCommand& c, size_t i, const std::u16string& text) {
        return c.words.size() > i && c.words[i].text == text;
    }

    bool Run(const MacroCommand& c, std::string& why) {
        const std::u16string& verb = c.words[0].text;
        const size_t args = c.words.size() - 1;
        if (verb == u"Command" && args == 1) return RunCommand(c.words[1].text, why);
        if (verb == u"Select" && args == 4 && Arg(c, 1, kSearchDialog)) return Select(c, why);
        if (verb == u"Update" && args == 3) return Update(c, why);
        if (verb == u"Activate" && args == 2) return Activate(c, why);
        why = "this host's user interface has no such command";
        return false;
    }

    bool RunCommand(const std::u16string& name, std::string& why) {
        if (name == u"ProCmdMdlTreeSearch") {
            if (search_) return Fail(why, "the model tree search is open already");
            if (renaming_) return Fail(why, "a feature is being renamed");
            search_ = true;
            pattern_.clear();
            found_.clear();
            return true;
        }
        if (name == u"ProCmdFtMirror") {
            if (search_ || tool_ || renaming_) return Fail(why, "another dialog is open");
            if (m_->type != PRO_MDL_PART) return Fail(why, "the mirror tool works on parts");
            items_.clear();
            for (const ItemRef& r : TheSession().selectionBuffer)
                if (r.owner == m_ && r.type == PRO_FEATURE && m_->FindFeature(r.id)) items_.push_back(r);
            if (items_.empty()) return Fail(why, "nothing is selected to mirror");
            TheSession().selectionBuffer.clear();
            tool_ = true;
            hasPlane_ = false;
            return true;
        }
        if (name == u"ProCmdRename") {
            if (search_ || tool_ || renaming_) return Fail(why, "another dialog is open");
            const std::vector<ItemRef>& sel = TheSession().selectionBuffer;
            if (sel.size() != 1 || sel[0].owner != m_ || sel[0].type != PRO_FEATURE || !m_->FindFeature(sel[0].id))
                return Fail(why, "renaming needs exactly one selected feature");
            renaming_ = true;
            renamed_ = sel[0].id;
            edit_ = m_->FindFeature(renamed_)->Name();
            return true;
        }
        return Fail(why, "this host has no command " + Utf8(name));
    }

    bool Select(const MacroCommand& c, std::string& why) {
        if (!search_) return Fail(why, "the model tree search is not open");
        const std::u16string& what = c.words[2].text;
        if (what != u"SelOptionRadio" && what != u"LookByOptionMenu")
            return Fail(why, "the search dialog has no option " + Utf8(what));
        if (!Arg(c, 3, u"1") || !Arg(c, 4, u"Feature"))
            return Fail(why, "this host's model tree search finds features only");
        return true;
    }

    bool Update(const MacroCommand& c, std::string& why) {
        const std::u16string& dialog = c.words[1].text;
        const std::u16string& field = c.words[2].text;
        if (!c.words[3].quoted) return Fail(why, "the text of a field is quoted");
        if (dialog == kSearchDialog && field == u"ExtRulesLayout.ExtBasicNameLayout.BasicNameList") {
            if (!search_) return Fail(why, "the model tree search is not open");
            pattern_ = c.words[3].text;
            found_.clear();
            return true;
        }
        if (dialog == kMainDialog && field == u"PHTLeft.node_edit") {
            if (!renaming_) return Fail(why, "no feature is being renamed");
            edit_ = c.words[3].text;
            return true;
        }
        return Fail(why, "there is no field " + Utf8(field) + " in " + Utf8(dialog));
    }

    bool Activate(const MacroCommand& c, std::string& why) {
        const std::u16string& dialog = c.words[1].text;
        const std::u16string& button = c.words[2].text;
        if (dialog == kSearchDialog) {
            if (!search_) return Fail(why, "the model tree search is not open");
            if (button == u"EvaluateBtn") return Evaluate(why);
            if (button == u"ApplyBtn") return Apply(why);
            if (button == u"CancelButton") {
                search_ = false;
                found_.clear();
                return true;
            }
        } else if (dialog == kMainDialog && button == u"dashInst0.stdbtn_1") {
            return MakeMirror(why);
        } else if (dialog == kMainDialog && button == u"PHTLeft.node_edit") {
            if (!renaming_) return Fail(why, "no feature is being renamed");
            renaming_ = false;
            Feature* f = m_->FindFeature(renamed_);
            if (!f || edit_.empty() || CheckItemName(edit_) != PRO_TK_NO_ERROR) return true;
            if (m_->features.NameTaken(edit_, f)) return true;
            f->SetName(edit_);
            m_->modified = true;
            return true;
        }
        return Fail(why, "there is no button " + Utf8(button) + " in " + Utf8(dialog));
    }

    // In the mirror tool the search looks for the plane: a datum plane feature of that name, or a datum plane
    // that carries the name itself. Otherwise it looks for the feature of that name.
    bool Evaluate(std::string& why) {
        found_.clear();
        if (pattern_.empty()) return Fail(why, "no name to search for");
        if (tool_) {
            for (const Feature* f : m_->features.Named(pattern_))
                for (const Datum& d : f->Datums())
                    if (d.itemType == PRO_SURFACE) {
                        found_.push_back({m_, PRO_SURFACE, d.itemId});
                        return true;
                    }
            ProModelitem item{};
            if (tk::ProModelitemByNameInit(ToMdl(m_), PRO_SURFACE, pattern_.c_str(), &item) == PRO_TK_NO_ERROR &&
                FindDatum(*m_, PRO_SURFACE, item.id)) {
                found_.push_back({m_, PRO_SURFACE, item.id});
                return true;
            }
            return Fail(why, "no datum plane of " + Utf8(m_->name) + " is named " + Utf8(pattern_));
        }
        for (const auto& f : m_->features)
            if (f->Name() == pattern_) {
                found_.push_back({m_, PRO_FEATURE, f->id});
                return true;
            }
        return Fail(why, "no feature of " + Utf8(m_->name) + " is named " + Utf8(pattern_));
    }

    bool Apply(std::string& why) {
        if (found_.empty()) return Fail(why, "nothing was found to apply");
        if (tool_) {
            plane_ = found_[0];
            hasPlane_ = true;
            return true;
        }
        std::vector<ItemRef>& sel = TheSession().selectionBuffer;
        for (const ItemRef& r : found_) {
            bool already = false;
            for (const ItemRef& s : sel) already = already || (s.owner == r.owner && s.type == r.type && s.id == r.id);
            if (!already) sel.push_back(r);
        }
        return true;
    }

    bool MakeMirror(std::string& why) {
        if (!tool_) return Fail(why, "the mirror tool is not open");
        if (search_) return Fail(why, "the model tree search is still open");
        if (!hasPlane_) return Fail(why, "the mirror tool has no plane");
        std::unique_ptr<ProElementHandle> root(new ProElementHandle);
        root->elemId = PRO_E_FEATURE_TREE;
        auto add = [&](int id) { return AddChild(root.get(), id); };
        ProElementHandle* type = add(PRO_E_FEATURE_TYPE);
        type->kind = ValueKind::Int;
        type->i = PRO_FEAT_GEN_MERGE;
        ProElementHandle* kind = add(kElemMirrorKind);
        kind->kind = ValueKind::Int;
        kind->i = kMirrorKindFeatures;
        ProElementHandle* items = add(kElemMirrorItems);
        items->kind = ValueKind::References;
        items->refs = items_;
        ProElementHandle* plane = add(kElemMirrorPlane);
        plane->kind = ValueKind::Reference;
        plane->ref = plane_;
        ProSelectionHandle on;
        on.item = {m_, PRO_PART, 0};
        ProFeature made{};
        ProErrorlist errors{};
        const ProError st = tk::ProFeatureWithoptionsCreate(&on, root.get(), nullptr, 0, &made, &errors);
        if (st != PRO_TK_NO_ERROR) return Fail(why, "the mirror feature was refused (" + std::to_string(st) + ")");
        made_.push_back(made.id);
        tool_ = false;
        const Feature* f = m_->FindFeature(made.id);
        if (!f || f->Status() != PRO_FEAT_ACTIVE)
            return Fail(why, "the mirror does not regenerate: " + (f ? f->failure : std::string("it is gone")));
        TheSession().selectionBuffer = {ItemRef{m_, PRO_FEATURE, made.id}};
        return true;
    }

    static bool Fail(std::string& why, const std::string& reason) {
        why = reason;
        return false;
    }

    Model* m_;
    bool search_ = false, tool_ = false, renaming_ = false, hasPlane_ = false;
    std::u16string pattern_, edit_;
    std::vector<ItemRef> found_, items_;
    ItemRef plane_;
    int renamed_ = 0;
    std::vector<int> made_;
};

}  // namespace

namespace tk {

ProError ProSelbufferClear() {
    TheSession().selectionBuffer.clear();
    return PRO_TK_NO_ERROR;
}

// A text that is not made of commands is refused; loaded texts wait, in order, for ProMacroExecute.
ProError ProMacroLoad(const ProCharType* macro) {
    if (!macro || !*macro) return PRO_TK_BAD_INPUTS;
    const std::u16string text = macro;
    std::vector<MacroCommand> commands;
    std::string why;
    if (!ParseMacro(text, commands, why)) return PRO_TK_BAD_INPUTS;
    std::u16string& pending = TheSession().pendingMacro;
    if (!pending.empty() && pending.find_last_not_of(u" \t\r\n") != std::u16string::npos &&
        pending[pending.find_last_not_of(u" \t\r\n")] != u';')
        pending += u";";
    pending += text;
    return PRO_TK_NO_ERROR;
}

ProError ProMacroExecute() {
    Session& s = TheSession();
    if (s.pendingMacro.empty()) return PRO_TK_E_NOT_FOUND;
    const std::u16string text = s.pendingMacro;
    s.pendingMacro.clear();
    s.macroLog.push_back(text);
    s.macroError.clear();
    std::vector<MacroCommand> commands;
    std::string why;
    if (!ParseMacro(text, commands, why)) {
        s.macroError = why;
        return PRO_TK_GENERAL_ERROR;
    }
    Model* model = UiModel();
    if (!model) {
        s.macroError = "there is no model to work on";
        return PRO_TK_GENERAL_ERROR;
    }
    MacroPlayer player(model);
    if (!player.Play(commands, why)) {
        player.Undo();
        s.selectionBuffer.clear();
        s.macroError = why;
        return PRO_TK_GENERAL_ERROR;
    }
    return PRO_TK_NO_ERROR;
}

}  // namespace tk

const std::vector<std::u16string>& ExecutedMacros() { return TheSession().macroLog; }
const std::string& LastMacroError() { return TheSession().macroError; }

}  // namespace simhost
