#pragma once
// Registry text files, as the Windows registry editor reads and writes them: the "REGEDIT4" and
// "Windows Registry Editor Version 5.00" forms.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry_store.h"

namespace kv::registry {

// One change a registry file asks for, in file order.
struct RegFileOp {
    enum Kind { CreateKey, DeleteKey, SetValue, DeleteValue } kind;
    Hive hive;
    std::string key;
    std::string name;  // "" for the default value (@)
    Value value;
};

struct RegFileError {
    int line;
    std::string message;
};

struct RegFileParse {
    std::vector<RegFileOp> ops;
    std::optional<RegFileError> error;  // set when the file is refused as a whole
};

// Reads the whole text (UTF-8, optionally with a byte-order mark; UTF-16LE with its mark is
// accepted too). Refuses the file at its first bad line.
RegFileParse parseRegistryFile(std::string_view text);

// Applies parsed changes in one transaction.
void applyRegistryFile(RegistryStore& store, const std::vector<RegFileOp>& ops);

// REGEDIT4 text of a key and everything below it; an empty key exports the whole hive.
std::string exportRegistry(RegistryStore& store, Hive hive, const std::string& key);

}  // namespace kv::registry
