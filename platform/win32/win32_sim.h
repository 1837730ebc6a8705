// Setup of the Win32 substitute for tests and runners: the clock, the module path.
#pragma once

#include <cstdint>
#include <string>

namespace win32sim {

// The clock behind _time64, _localtime64_s, GetLocalTime and GetTickCount. By default the machine's clock
// and time zone; once set, a virtual clock that moves only when advanced, whose local time is UTC plus a
// fixed offset (0 unless set), so tests do not depend on the machine's clock or zone.
void SetVirtualClock(std::int64_t unixMilliseconds, int utcOffsetMinutes = 0);
void AdvanceVirtualClock(std::int64_t milliseconds);
// Back to the machine's clock; the virtual clock's offset is forgotten (0 again), so a later test that
// works out a local time before setting its clock does not inherit another test's zone.
void UseRealClock();
bool VirtualClockActive();
std::int64_t NowUnixMilliseconds();

// Local broken-down time helper: seconds since 1970 for the given local date and time under the virtual
// clock's offset (for setting the clock to, say, 23:59:59 local).
std::int64_t VirtualLocalToUnixSeconds(int year, int month, int day, int hour, int minute, int second);

// Make GetModuleFileNameA/W answer `path` for every module (empty: the real path again).
void SetModuleFileNameOverride(const std::string& path);

// Another program's module counts as loaded in the process under that file name (GetModuleHandleW finds it).
void SimulateLoadedModule(const std::string& name);
void ForgetSimulatedModules();
// Another process of the machine holds the named mutex (empty: none any more).
void HoldMutexInOtherProcess(const std::string& name);
void ReleaseOtherProcessMutexes();
// COM start-ups not yet matched by CoUninitialize on this thread.
int ComInitializations();
// Lines written by OutputDebugStringA since the last take.
std::string TakeDebugOutput();
// How many folder entries the searches of FindFirstFileW have read so far (each reads its whole folder).
long FolderEntriesRead();

}  // namespace win32sim
