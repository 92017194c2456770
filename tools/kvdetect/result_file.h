#pragma once
// Writes kvmouse.cfg into a folder so that a reader never sees part of it: the record goes to a
// new file in that folder, is flushed, and is put under its name in one step (QSaveFile).
#include <QString>
#include <filesystem>

#include "common/expected.h"
#include "common/kvmouse_cfg.h"

namespace kv::kvdetect {

// Why not, when the file could not be written.
Expected<void> writeResultFile(const std::filesystem::path& folder, const KvMouseRecord& record);

}  // namespace kv::kvdetect
