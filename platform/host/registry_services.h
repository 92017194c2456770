#pragma once
// The registry calls of the driver (_RegOpenKey, _RegQueryValueEx, _RegSetValueEx, _RegCloseKey)
// on the machine root's registry. Only HKEY_LOCAL_MACHINE and keys below it are reachable.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/registry/registry_store.h"

namespace kv::host {

class RegistryServices {
public:
    int32_t openKey(uint32_t key, const char* subKey, uint32_t* result);
    int32_t queryValue(uint32_t key, const char* name, uint32_t* type, uint8_t* data, uint32_t* size);
    int32_t setValue(uint32_t key, const char* name, uint32_t type, const uint8_t* data, uint32_t size);
    int32_t closeKey(uint32_t key);

private:
    registry::RegistryStore* store();
    const std::string* keyPath(uint32_t key) const;

    std::unique_ptr<registry::RegistryStore> store_;
    std::map<uint32_t, std::string> open_;
    uint32_t nextHandle_ = 0x100;
};

}  // namespace kv::host
