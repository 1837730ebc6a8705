// A local snapshot file, read only when it is a regular file within the snapshot store's cap. Every reader of
// a snapshot path goes through here, so a device, a pipe or a folder named as a snapshot is refused before a
// byte of it is read, and no snapshot is read beyond the cap.
#pragma once

#include <cstdint>
#include <string>

#include "common/obs_store.h"

// The largest snapshot taken, from the store or from a local file: the settings' maxBodyBytes, 0 when negative.
int64_t SnapshotByteCap(const zelto::SnapshotStoreConfig& settings);

// [UI thread] The cap of the store's settings as the installation root's config.json sets them (read once).
int64_t ConfiguredSnapshotByteCap();

// "快照超过 <cap> 字节的上限，不收": the refusal of a snapshot larger than the cap.
std::string SnapshotOverCapText(int64_t cap);

// [UI thread] False, with *why saying what the path is instead, when what the path names is unsafe to read: a
// folder, a pipe, a device, a file larger than cap, or one replaced while it was opened. True otherwise, also for
// a path that names nothing or does not open (*why empty): its reader fails to open it as it would any such file.
// Never blocks on a pipe and never opens a device.
bool CheckLocalSnapshot(const std::string& path, int64_t cap, std::string* why);

// [UI thread] The whole file into *content through the same check, reading at most cap bytes; false with *why
// (and *content empty) when it is refused, cannot be read or grows past the cap while it is read.
bool ReadLocalSnapshot(const std::string& path, int64_t cap, std::string* content, std::string* why);
