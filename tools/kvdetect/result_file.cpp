#include "tools/kvdetect/result_file.h"

#include <QSaveFile>

namespace kv::kvdetect {

Expected<void> writeResultFile(const std::filesystem::path& folder, const KvMouseRecord& record) {
    const KvMouseCfgBytes bytes = encodeKvMouseCfg(record);
    QSaveFile file(QString::fromStdString((folder / kKvMouseCfgName).string()));
    // Never written in place, even where a rename is not possible.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) !=
            qint64(bytes.size()) ||
        !file.commit())
        return Unexpected{file.errorString().toStdString()};
    return {};
}

}  // namespace kv::kvdetect
