#include "brimlet/core/temp_sweep.h"

#include "common/pro_str.h"
#include "platform/win32/find_files.h"
#include "platform/win32/replace_file.h"
#include "platform/win32/win32.h"

int32_t SweepLeftoversBeforeBuild(const std::string& folder) {
    if (folder.empty()) return 0;
    return SweepTempFiles(folder) + filewrite::SweepAbandonedWrites(folder);
}

int32_t SweepTempFiles(const std::string& folder) {
    std::u16string wideFolder;
    if (folder.empty() || !TryUtf8ToWstring(folder, &wideFolder) || wideFolder.empty()) return 0;
    int32_t deleted = 0;
    for (const char16_t* pattern : {u"\\*__out.log*", u"\\zelto_flush_*.prt", u"\\zeltotmp*"}) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((wideFolder + pattern).c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) continue;
        do {
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            const std::u16string path = wideFolder + u"\\" + found.cFileName;
            if (DeleteFileW(path.c_str())) ++deleted;
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return deleted;
}
