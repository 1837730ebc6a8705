// Plug-in start-up and exit: the host's toolkit calls user_initialize at load and user_terminate at unload
// (platform/toolkit/dll_startup.h). In between, the registered commands open the web panel.
#pragma once

#include <cstdint>
#include <string>

#include "platform/toolkit/dll_startup.h"
#include "platform/toolkit/pro_types.h"
#include "platform/win32/windows.h"

namespace ondrel {

class PanelWindowHost;

// The owner search of the panel: the largest visible unowned top-level window of this process.
struct OwnerWindowSearch {
    std::uint32_t processId = 0;
    HWND window = nullptr;
    std::int32_t area = 0;
};

// [UI thread] Opens the panel on the test URL (test) or the front end; creates the panel on first use.
void OpenPanel(bool test);

// [UI thread] Registers one host command with its label, help and icon; false only when the command itself
// could not be added (its id stays 0).
bool RegisterCommand(const char* name, ProCmdActionFn action, const char* labelKey, const char* helpKey,
                     const char* iconName, ProCmdId* outId);

// Whether this copy must stay passive; reason holds the text that is logged.
bool IsServiceSession(std::string& reason);
bool DatFileMentionsServiceModule(const std::u16string& path);

int OpenPanelCommand(ProCmdId command, void* value, void* data);
int OpenTestPanelCommand(ProCmdId command, void* value, void* data);
int CommandAccessAvailable(int accessMode);
void CALLBACK AutoOpenTimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);
BOOL CALLBACK FindCreoMainWindowProc(HWND window, LPARAM search);

// The live panel (null before the first OpenPanel and after user_terminate).
PanelWindowHost* CurrentPanel();

}  // namespace ondrel
