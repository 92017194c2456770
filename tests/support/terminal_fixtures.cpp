/*
 * Holds a test's private console list file named by KV_ACTIVE_CONSOLES, and compares two termios
 * structures field by field.
 */
#include "tests/support/terminal_fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kv::test {

ActiveConsoles::ActiveConsoles() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kvconsole-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    folder_ = tmpl;
    list_ = folder_ / "active";
    set("tty0");
    env_.emplace("KV_ACTIVE_CONSOLES", list_.c_str());
}

ActiveConsoles::~ActiveConsoles() {
    // The variable is restored first, while the file it named still exists.
    env_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

void ActiveConsoles::set(const std::string& names) {
    // Truncating replaces the whole list, and each write ends with one newline.
    std::ofstream out(list_, std::ios::trunc);
    out << names << "\n";
    if (!out.flush()) throw std::runtime_error("cannot write " + list_.string());
}

bool sameTerminalSettings(const termios& a, const termios& b) {
    // Speeds are compared through cfgetispeed and cfgetospeed rather than a raw field.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b) &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

}  // namespace kv::test
