// Session hygiene of the assembly export: which models the session holds, whether it counts as clean,
// erasing what the job left, and making the host carry out pending erasures.
#include <cctype>

#include "brimlet/assembly/asm_export.h"
#include "brimlet/core/export_util.h"
#include "brimlet/core/temp_sweep.h"
#include "common/engine_log.h"
#include "common/pro_str.h"
#include "platform/win32/win32.h"
#include "platform/win32/win_process.h"

namespace {

std::string JoinNames(const std::vector<SessionModel>& models) {
    std::string out;
    for (const SessionModel& m : models) {
        if (!out.empty()) out += ", ";
        out += m.name;
    }
    return out;
}

}  // namespace

std::vector<AsmFilletReopenEntry> g_asmFilletReopenQueue;
std::uint32_t g_asmFlushCounter = 0;

// Appends to the caller's list without clearing it; when the host's listing fails, the list stays
// as it was.
void ListSessionModels(ProMdlType type, std::vector<SessionModel>* models) {
    ProMdl* array = nullptr;
    if (ProSessionMdlList(type, &array) != PRO_TK_NO_ERROR || array == nullptr) return;
    int n = 0;
    ProArraySizeGet(array, &n);
    for (int i = 0; i < n; ++i) {
        ProCharType name[PRO_MDLNAME_SIZE] = {};
        ProMdlMdlnameGet(array[i], name);
        models->push_back(SessionModel{WideCStrToUtf8(name), array[i]});
    }
    // Frees only the array the host allocated. The model handles copied out of it still refer to
    // the models in the session.
    ProArrayFree(reinterpret_cast<ProArray*>(&array));
}

// The user's models are left out by handle, not by name, so a job model that shares a name with
// one of them is still listed. A null or empty set filters nothing.
SessionInventory TakeSessionInventory(const std::set<ProMdl>* userModels) {
    SessionInventory inventory;
    ListSessionModels(PRO_MDL_PART, &inventory.parts);
    ListSessionModels(PRO_MDL_ASSEMBLY, &inventory.assemblies);
    if (userModels && !userModels->empty()) {
        auto drop = [&](std::vector<SessionModel>& list) {
            std::vector<SessionModel> kept;
            for (const SessionModel& m : list)
                if (!userModels->count(m.model)) kept.push_back(m);
            list.swap(kept);
        };
        drop(inventory.parts);
        drop(inventory.assemblies);
    }
    return inventory;
}

void LogSessionInventory(SessionInventory* inventory, const std::string& label, const std::set<ProMdl>* userModels) {
    *inventory = TakeSessionInventory(userModels);
    ZLOG_INFO("[asm][会话清点] %s：零件 %zu [%s]，装配 %zu [%s]", label.c_str(), inventory->parts.size(),
              JoinNames(inventory->parts).c_str(), inventory->assemblies.size(),
              JoinNames(inventory->assemblies).c_str());
}

// The match is case-insensitive and only at the start of the name: "ZELTO_FLUSH_4120_7" counts,
// "my_zelto_flush" does not.
bool IsFlushDummyName(const std::string& name) { return ToLowerCopy(name).rfind("zelto_flush", 0) == 0; }

// One remaining assembly makes the session unclean, but parts left over from FlushEraseQueue's own
// dummies do not; otherwise the flush could fail because of the models it brought in itself.
bool IsSessionInventoryClean(const SessionInventory& inventory) {
    if (!inventory.assemblies.empty()) return false;
    for (const SessionModel& m : inventory.parts)
        if (!IsFlushDummyName(m.name)) return false;
    return true;
}

// Assemblies go first, and the host's results are only logged. The inventory passed in must
// already leave out the user's models, because userModels filters only the second listing and
// every assembly in the inventory is erased.
void CleanAsmSession(const SessionInventory& inventory, const std::string& label, const std::set<ProMdl>* userModels) {
    for (const SessionModel& a : inventory.assemblies) {
        const ProError st = ProMdlEraseAll(a.model);
        ZLOG_WARN("[asm][会话清理] %s：装配 %s ProMdlEraseAll=%d", label.c_str(), a.name.c_str(), st);
    }
    // Listed again because erasing an assembly with ProMdlEraseAll can take its components along,
    // which would leave the part handles of the old inventory stale.
    const SessionInventory fresh = TakeSessionInventory(userModels);
    for (const SessionModel& p : fresh.parts) {
        const ProError st = ProMdlErase(p.model);
        ZLOG_WARN("[asm][会话清理] %s：零件 %s ProMdlErase=%d", label.c_str(), p.name.c_str(), st);
    }
}

std::string FlushDummyFolder() {
    const std::string folder = FlushFolder();
    std::u16string path;
    if (folder.empty() || !TryUtf8ToWstring(folder, &path)) return std::string();
    // The result is ignored because the call also fails when the folder already exists. A folder
    // that really could not be created shows up later, when the template copy into it fails.
    CreateDirectoryW(path.c_str(), nullptr);
    return folder;
}

// The list is emptied even when a file could not be deleted, so a second call does not try that
// file again.
void DeleteFlushDummies(AsmJobState& state) {
    for (const std::string& path : state.flushDummyFiles) {
        std::u16string wide;
        if (TryUtf8ToWstring(path, &wide)) DeleteFileW(wide.c_str());
    }
    state.flushDummyFiles.clear();
}

bool FlushEraseQueue(AsmJob& job, const std::string& label) { return FlushEraseQueue(job.state, label); }

// Tries three steps of growing reach and lists the session again after each one, returning true as
// soon as it counts as clean. The user's models are filtered out of every listing, so they neither
// make the session unclean nor get erased one by one. False means something was still there after
// the last step.
bool FlushEraseQueue(AsmJobState& state, const std::string& label) {
    const std::set<ProMdl>* user = &state.userModels;
    SessionInventory inv = TakeSessionInventory(user);
    if (IsSessionInventoryClean(inv)) return true;
    ZLOG_WARN("[asm][冲队列] %s：会话里仍有 零件 %zu [%s]，装配 %zu [%s] —— 冲擦除队列", label.c_str(),
              inv.parts.size(), JoinNames(inv.parts).c_str(), inv.assemblies.size(), JoinNames(inv.assemblies).c_str());
    // (1) a dummy model retrieved and erased makes the host carry out the erasures queued before it.
    for (int round = 0; round < 2; ++round) {
        if (IsSessionInventoryClean(inv)) break;
        // The counter belongs to the process, not the job, so each round and each later call gets
        // a new file and model name: process 4120 at count 7 makes zelto_flush_4120_7.
        ++g_asmFlushCounter;
        // The process id in the name tells the sweep of a later build whether the run that made it still runs.
        const std::string name =
            StringPrintf("zelto_flush_%lu_%u", static_cast<unsigned long>(GetCurrentProcessId()), g_asmFlushCounter);
        const std::string folder = FlushDummyFolder();
        // Without a usable flush folder the dummy is written next to the job's output in
        // targetDir.
        const std::string path =
            folder.empty() ? JoinPath(state.targetDir, name + ".prt") : JoinPath(folder, name + ".prt");
        // A failed copy ends only the dummy rounds; the two later steps still run.
        if (!CopyTemplateFile(state.partTemplatePath, path, false)) {
            ZLOG_WARN("[asm][冲队列] ① 复制哑模型失败（Win32 %lu）：%s", static_cast<unsigned long>(GetLastError()),
                      path.c_str());
            break;
        }
        // Noted before the retrieval, so that DeleteFlushDummies also removes the file of a dummy
        // the host could not load.
        state.flushDummyFiles.push_back(path);
        ProCharType mdlName[PRO_MDLNAME_SIZE] = {};
        // In the log line below, -1 means that the call was not reached, which tells it apart from
        // a host error code.
        int retrieved = -1, erased = -1;
        if (Utf8ToProMdlName(path, mdlName)) {
            ProMdl dummy = nullptr;
            retrieved = ProMdlnameRetrieve(mdlName, PRO_MDLFILE_PART, &dummy);
            if (retrieved == PRO_TK_NO_ERROR && dummy) erased = ProMdlErase(dummy);
        }
        inv = TakeSessionInventory(user);
        ZLOG_INFO("[asm][冲队列] ① 哑模型 %s 取回=%d 擦=%d -> 零件 %zu [%s] 装配 %zu", name.c_str(), retrieved, erased,
                  inv.parts.size(), JoinNames(inv.parts).c_str(), inv.assemblies.size());
    }
    if (IsSessionInventoryClean(inv)) return true;
    // (2) everything no window shows, unless that would take the user's own models with it.
    if (user->empty()) {
        const ProError notDisplayed = ProMdlEraseNotDisplayed();
        inv = TakeSessionInventory(user);
        ZLOG_INFO("[asm][冲队列] ② ProMdlEraseNotDisplayed=%d -> 零件 %zu [%s] 装配 %zu", notDisplayed,
                  inv.parts.size(), JoinNames(inv.parts).c_str(), inv.assemblies.size());
        if (IsSessionInventoryClean(inv)) return true;
    } else {
        ZLOG_INFO("[asm][冲队列] ② 跳过 ProMdlEraseNotDisplayed —— 会话里有用户自己的模型 %zu 个，不能一并擦掉",
                  user->size());
    }
    // (3) one by one.
    for (const SessionModel& a : inv.assemblies) {
        const ProError st = ProMdlEraseAll(a.model);
        ZLOG_INFO("[asm][冲队列] ③ 装配 %s ProMdlEraseAll=%d", a.name.c_str(), st);
    }
    // A fresh listing is needed here as well, since the assemblies just erased may have taken
    // parts with them.
    inv = TakeSessionInventory(user);
    for (const SessionModel& p : inv.parts) {
        // Leftover dummies do not count against a clean session, so erasing them would not change
        // the result.
        if (IsFlushDummyName(p.name)) continue;
        const ProError st = ProMdlErase(p.model);
        ZLOG_INFO("[asm][冲队列] ③ 零件 %s ProMdlErase=%d", p.name.c_str(), st);
    }
    inv = TakeSessionInventory(user);
    ZLOG_INFO("[asm][冲队列] ③ 之后 -> 零件 %zu [%s] 装配 %zu", inv.parts.size(), JoinNames(inv.parts).c_str(),
              inv.assemblies.size());
    if (IsSessionInventoryClean(inv)) return true;
    ZLOG_ERROR("[asm][冲队列] %s：三招之后会话仍不干净 零件 %zu [%s] 装配 %zu [%s]", label.c_str(), inv.parts.size(),
               JoinNames(inv.parts).c_str(), inv.assemblies.size(), JoinNames(inv.assemblies).c_str());
    return false;
}

// Only compares handle values and never passes the model to the host, so it can be asked about a
// handle whose model may already be erased.
bool InventoryHoldsModel(const SessionInventory& inventory, ProMdl model) {
    for (const SessionModel& m : inventory.parts)
        if (m.model == model) return true;
    for (const SessionModel& m : inventory.assemblies)
        if (m.model == model) return true;
    return false;
}

std::string JoinSessionPartNames(const SessionInventory& inventory) { return JoinNames(inventory.parts); }

std::size_t SessionPartCount(const SessionInventory& inventory) { return inventory.parts.size(); }
