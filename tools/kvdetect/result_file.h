#pragma once
// Writes kvmouse.cfg into a folder so that a reader never sees part of it: the record goes to a
// new file in that folder, is flushed, and is put under its name in one step (QSaveFile).
#include <QString>
#include <filesystem>

#include "common/kvmouse_cfg.h"

namespace kv::kvdetect {

// False, with the reason in *why, when the file could not be written.
bool writeResultFile(const std::filesystem::path& folder, const KvMouseRecord& record, QString* why);

}  // namespace kv::kvdetect
