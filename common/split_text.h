#pragma once
// Splitting a text into the pieces between separators, dropping empty pieces: a registry key path
// at its backslashes, a command line at its blanks.
#include <string>
#include <string_view>
#include <vector>

namespace kv {

inline std::vector<std::string> splitNonEmpty(std::string_view text, std::string_view separators) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of(separators, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

}  // namespace kv
