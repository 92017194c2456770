// embed_pictures: decodes pictures when the program is built and writes them out as C++ arrays of
// premultiplied ARGB pixels, so that showing a window decodes nothing.
//   embed_pictures OUTPUT.cpp RESOURCE=FILE...
// RESOURCE is the picture's path among the resources (":/pictures/draw.png"), as the forms name it.
#include <QImage>
#include <QString>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/cli/command_line.h"

namespace {

const kv::cli::Program kProgram{
    "embed_pictures",
    "usage: embed_pictures OUTPUT.cpp RESOURCE=FILE...\n"
    "       writes each picture FILE, decoded, as the embedded picture RESOURCE\n"};

struct Entry {
    std::string resource;
    QImage image;
};

void writeSource(std::ostream& out, const std::vector<Entry>& entries) {
    out << "// Written by embed_pictures when the program was built: do not edit.\n"
           "#include \"panel/app/embedded_pictures.h\"\n\n"
           "namespace kv::panel {\nnamespace {\n\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        const QImage& image = entries[i].image;
        out << "// " << entries[i].resource << "\nconst uint32_t kPixels" << i << "[] = {";
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                char word[16];
                std::snprintf(word, sizeof word, "0x%08x,", row[x]);
                out << (x % 8 == 0 ? "\n    " : " ") << word;
            }
        }
        out << "\n};\n\n";
    }
    out << "}  // namespace\n\nconst EmbeddedPicture kEmbeddedPictures[] = {\n";
    for (size_t i = 0; i < entries.size(); ++i)
        out << "    {\"" << entries[i].resource << "\", " << entries[i].image.width() << ", "
            << entries[i].image.height() << ", kPixels" << i << "},\n";
    out << "};\nconst size_t kEmbeddedPictureCount = " << entries.size()
        << ";\n\n}  // namespace kv::panel\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (auto status = kv::cli::helpOrVersion(kProgram, argc, argv)) return *status;
    if (argc < 3) return kv::cli::usageError(kProgram);
    std::vector<Entry> entries;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t equals = arg.find('=');
        if (equals == std::string::npos || equals == 0 || equals + 1 == arg.size())
            return kv::cli::usageError(kProgram);
        const std::string file = arg.substr(equals + 1);
        QImage image(QString::fromStdString(file));
        if (image.isNull()) return kv::cli::failure(kProgram, file + ": not a picture this build can read");
        entries.push_back(
            {arg.substr(0, equals), image.convertToFormat(QImage::Format_ARGB32_Premultiplied)});
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    writeSource(out, entries);
    out.close();
    if (!out) return kv::cli::failure(kProgram, std::string(argv[1]) + ": cannot write");
    return 0;
}
