// The host's user interface as a plug-in meets it: commands with their actions and access callbacks, the
// ribbon definition files and menus that publish them, and the messages shown to the user. The ribbon and
// message files are read from the host's text folder (the plug-in's "text" folder, as the host is told at
// registration). A command can be pressed the way a user presses its button.
#include <fstream>
#include <sstream>

#include "platform/simhost/host_api.h"
#include "platform/simhost/simhost.h"

namespace simhost {
namespace {

struct Command {
    ProCmdId id = 0;
    std::string name;
    ProCmdActionFn action = nullptr;
    ProCmdAccessFn access = nullptr;
    std::string label, help, icon;
};

struct Ui {
    std::vector<Command> commands;
    ProCmdId nextId = 1;
    std::string textFolder;  // ends with '/' when set
    std::vector<std::string> ribbons;
    std::vector<MenuInfo> menus;
    std::vector<ShownMessage> messages;
};

Ui& TheUi() {
    static Ui ui;
    return ui;
}

// The menus of the host's own menu bar, which a plug-in's menu is placed beside.
const char* const kHostMenus[] = {"File",         "Edit",  "View",      "Insert", "Analysis", "Info",
                                  "Applications", "Tools", "Utilities", "Window", "Help"};

Command* FindCommand(ProCmdId id) {
    for (Command& c : TheUi().commands)
        if (c.id == id) return &c;
    return nullptr;
}

Command* FindCommandNamed(const std::string& name) {
    for (Command& c : TheUi().commands)
        if (c.name == name) return &c;
    return nullptr;
}

MenuInfo* FindMenu(const std::string& name) {
    for (MenuInfo& m : TheUi().menus)
        if (m.name == name) return &m;
    return nullptr;
}

bool IsHostMenu(const std::string& name) {
    for (const char* m : kHostMenus)
        if (name == m) return true;
    return false;
}

bool ReadTextFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    *text = buffer.str();
    return true;
}

std::string TrimLine(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    std::size_t first = s.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : s.substr(first);
}

// A message file holds entries "key" on one line and its text on the next; "%0s" takes the argument.
std::string MessageText(const std::string& file, const std::string& key, const std::string& argument) {
    std::string text;
    if (TheUi().textFolder.empty() || !ReadTextFile(TheUi().textFolder + file, &text)) return std::string();
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (TrimLine(line) != key) continue;
        std::string body;
        if (!std::getline(lines, body)) return std::string();
        body = TrimLine(body);
        const std::size_t slot = body.find("%0s");
        if (slot != std::string::npos) body.replace(slot, 3, argument);
        return body;
    }
    return std::string();
}

}  // namespace

void SetTextFolder(const std::string& folder) {
    std::string f = NormalizePath(folder);
    if (!f.empty() && f.back() != '/') f += '/';
    TheUi().textFolder = f;
}

void ResetUserInterface() {
    std::string folder = TheUi().textFolder;
    TheUi() = Ui();
    TheUi().textFolder = folder;
}

std::vector<CommandInfo> Commands() {
    std::vector<CommandInfo> out;
    for (const Command& c : TheUi().commands) out.push_back({c.id, c.name, c.label, c.help, c.icon});
    return out;
}

int PressCommand(const std::string& name) {
    Command* c = FindCommandNamed(name);
    if (c == nullptr) return PRO_TK_E_NOT_FOUND;
    if (c->access && c->access(0) != PRO_CMD_ACCESS_AVAILABLE) return PRO_TK_BAD_CONTEXT;
    const ProCmdActionFn action = c->action;
    const ProCmdId id = c->id;
    return action ? action(id, nullptr, nullptr) : PRO_TK_GENERAL_ERROR;
}

std::vector<std::string> LoadedRibbons() { return TheUi().ribbons; }
std::vector<MenuInfo> Menus() { return TheUi().menus; }
std::vector<ShownMessage> ShownMessages() { return TheUi().messages; }

namespace tk {

ProError ProCmdActionAdd(const char* name, ProCmdActionFn action, int priority, ProCmdAccessFn access, ProBoolean,
                         ProBoolean, ProCmdId* id) {
    if (!name || !*name || !action || !id || priority < 0) return PRO_TK_BAD_INPUTS;
    if (FindCommandNamed(name)) return PRO_TK_E_FOUND;
    Command c;
    c.id = TheUi().nextId++;
    c.name = name;
    c.action = action;
    c.access = access;
    TheUi().commands.push_back(c);
    *id = c.id;
    return PRO_TK_NO_ERROR;
}

ProError ProCmdDesignate(ProCmdId id, const char* label, const char* help, const char*, const ProCharType* msgfile) {
    Command* c = FindCommand(id);
    if (!c || !label || !msgfile) return PRO_TK_BAD_INPUTS;
    c->label = label;
    c->help = help ? help : "";
    return PRO_TK_NO_ERROR;
}

// The icon is found by its name in the text folder's "resource" folder, or by a full path.
ProError ProCmdIconSet(ProCmdId id, const char* icon) {
    Command* c = FindCommand(id);
    if (!c || !icon || !*icon) return PRO_TK_BAD_INPUTS;
    const std::string name = NormalizePath(icon);
    std::string probe;
    const bool found = (name.front() == '/' && ReadTextFile(name, &probe)) ||
                       (!TheUi().textFolder.empty() && ReadTextFile(TheUi().textFolder + "resource/" + name, &probe));
    if (!found) return PRO_TK_E_NOT_FOUND;
    c->icon = icon;
    return PRO_TK_NO_ERROR;
}

// A ribbon file lists the commands it places, one "command NAME" line each; every one must be registered.
ProError ProRibbonDefinitionfileLoad(const ProCharType* file) {
    if (!file || !*file) return PRO_TK_BAD_INPUTS;
    const std::string name = Utf8(WideOf(file));
    std::string text;
    if (TheUi().textFolder.empty() || !ReadTextFile(TheUi().textFolder + name, &text)) return PRO_TK_E_NOT_FOUND;
    std::istringstream lines(text);
    std::string line;
    int placed = 0;
    while (std::getline(lines, line)) {
        line = TrimLine(line);
        if (line.rfind("command ", 0) != 0) continue;
        if (!FindCommandNamed(TrimLine(line.substr(8)))) return PRO_TK_GENERAL_ERROR;
        ++placed;
    }
    if (placed == 0) return PRO_TK_GENERAL_ERROR;
    TheUi().ribbons.push_back(name);
    return PRO_TK_NO_ERROR;
}

ProError ProMenubarMenuAdd(const char* name, const char* label, const char* neighbor, ProBoolean after,
                           const ProCharType* msgfile) {
    if (!name || !*name || !label || !neighbor || !msgfile) return PRO_TK_BAD_INPUTS;
    if (FindMenu(name) || IsHostMenu(name)) return PRO_TK_E_FOUND;
    if (!IsHostMenu(neighbor) && !FindMenu(neighbor)) return PRO_TK_E_NOT_FOUND;
    TheUi().menus.push_back(MenuInfo{name, label, neighbor, after != 0, {}});
    return PRO_TK_NO_ERROR;
}

ProError ProMenubarmenuPushbuttonAdd(const char* menu, const char* name, const char* label, const char* help,
                                     const char*, ProBoolean, ProCmdId id, const ProCharType* msgfile) {
    if (!menu || !name || !*name || !label || !help || !msgfile) return PRO_TK_BAD_INPUTS;
    MenuInfo* m = FindMenu(menu);
    if (!m) return PRO_TK_E_NOT_FOUND;
    for (const MenuButton& b : m->buttons)
        if (b.name == name) return PRO_TK_E_FOUND;
    m->buttons.push_back(MenuButton{name, label, id});
    return PRO_TK_NO_ERROR;
}

ProError ProMessageDisplay(const ProCharType* msgfile, const char* key, const ProCharType* argument) {
    if (!msgfile || !key) return PRO_TK_BAD_INPUTS;
    ShownMessage shown;
    shown.file = Utf8(WideOf(msgfile));
    shown.key = key;
    shown.argument = Utf8(WideOf(argument));
    shown.text = MessageText(shown.file, shown.key, shown.argument);
    TheUi().messages.push_back(shown);
    return PRO_TK_NO_ERROR;
}

}  // namespace tk
}  // namespace simhost
