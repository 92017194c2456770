/*
 * Works out the control panel's folder on the emulated PC as a Windows path ending in a backslash,
 * and maps that folder to a host path. A folder set through setProgramFolder is kept in a
 * function-local static and takes priority. Otherwise the program file's own folder is used when
 * it lies under the machine root, which is shown as drive C:. Failing that, the installation
 * folder is read from the settings store. Empty means no folder is known.
 */
#include "panel/detect/program_folder.h"

#include <QCoreApplication>

#include "common/value_names.h"
#include "panel/settings/registry_access.h"
#include "panel/settings/schema_values.h"
#include "platform/machine/machine_root.h"
#include "platform/win32/win32.h"

namespace kv::detect {

namespace {
// Shared by setProgramFolder and programFolder; empty means nothing is fixed.
QString& fixedFolder() {
    static QString folder;
    return folder;
}

QString withBackslash(QString folder) {
    // Empty stays empty so callers can still see "unknown"; "C:\Foo" becomes "C:\Foo\", while
    // "C:\" is left as it is.
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('\\'))) folder += QLatin1Char('\\');
    return folder;
}

// "C:\" and the path below the machine root, when the program file lies there.
QString folderOfProgramFile() {
    if (!QCoreApplication::instance()) return {};
    std::error_code ec;
    const auto root = std::filesystem::weakly_canonical(kv::machine::rootPath(), ec);
    if (ec) return {};
    const auto dir =
        std::filesystem::weakly_canonical(QCoreApplication::applicationDirPath().toStdString(), ec);
    if (ec) return {};
    // Root /r with dir /r/Program Files/Korvalen gives "Program Files/Korvalen", so the result is
    // "C:\Program Files\Korvalen\". A dir equal to the root gives ".", so the result is "C:\". A
    // leading ".." means the dir is outside the root.
    const auto rel = dir.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") return {};
    QString windows = QStringLiteral("C:\\");
    if (rel != ".")
        windows += QString::fromStdString(rel.generic_string()).replace(QLatin1Char('/'), QLatin1Char('\\'));
    return withBackslash(windows);
}

QString installFolder() {
    kv::settings::TRegistry reg;
    reg.setRootKey(kv::settings::RootKey::HKEY_LOCAL_MACHINE);
    // Opened without creating the key, so a missing key yields an empty folder.
    if (!reg.OpenKey(kv::reg::kKorvalenKey, false)) return {};
    const QString dir = QString::fromStdString(kv::settings::InstallDir.get(reg));
    reg.CloseKey();
    return withBackslash(dir);
}
}  // namespace

QString programFolder() {
    if (!fixedFolder().isEmpty()) return fixedFolder();
    const QString own = folderOfProgramFile();
    return own.isEmpty() ? installFolder() : own;
}

void setProgramFolder(const QString& windowsFolder) {
    // An empty argument stays empty, which restores the default lookup.
    fixedFolder() = withBackslash(windowsFolder);
}

std::filesystem::path programFolderOnHost() {
    const QString folder = programFolder();
    // Avoids mapping an empty path.
    if (folder.isEmpty()) return {};
    return kv::win32::windowsPathToHost(folder.toStdString());
}

}  // namespace kv::detect
