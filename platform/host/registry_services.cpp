#include "platform/host/registry_services.h"

#include <algorithm>
#include <cstring>

#include "driver/platform_services.h"

namespace kv::host {

using namespace kv::driver;
using registry::Hive;

namespace {
constexpr int32_t ERROR_INVALID_HANDLE = 6;
constexpr int32_t ERROR_CANTOPEN = 1011;
}  // namespace

registry::RegistryStore* RegistryServices::store() {
    if (!store_) {
        try {
            store_ = std::make_unique<registry::RegistryStore>(registry::RegistryStore::openExisting());
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    return store_.get();
}

const std::string* RegistryServices::keyPath(uint32_t key) const {
    if (key == HKEY_LOCAL_MACHINE) {
        static const std::string root;
        return &root;
    }
    auto it = open_.find(key);
    return it == open_.end() ? nullptr : &it->second;
}

int32_t RegistryServices::openKey(uint32_t key, const char* subKey, uint32_t* result) {
    const std::string* base = keyPath(key);
    if (!base || !result) return ERROR_INVALID_HANDLE;
    std::string path = registry::normalizeKeyPath(*base + "\\" + (subKey ? subKey : ""));
    try {
        auto* s = store();
        if (!s || !s->keyExists(Hive::LocalMachine, path)) return ERROR_FILE_NOT_FOUND;
    } catch (const std::exception&) {
        return ERROR_CANTOPEN;
    }
    *result = nextHandle_++;
    open_[*result] = path;
    return ERROR_SUCCESS;
}

int32_t RegistryServices::queryValue(uint32_t key, const char* name, uint32_t* type, uint8_t* data,
                                     uint32_t* size) {
    const std::string* path = keyPath(key);
    if (!path || !size) return ERROR_INVALID_HANDLE;
    try {
        auto* s = store();
        auto v = s ? s->query(Hive::LocalMachine, *path, name ? name : "") : std::nullopt;
        if (!v) return ERROR_FILE_NOT_FOUND;
        if (v->data.size() > *size || (!data && *size)) return ERROR_MORE_DATA;
        if (data) std::copy(v->data.begin(), v->data.end(), data);
        if (type) *type = v->type;
        *size = uint32_t(v->data.size());
        return ERROR_SUCCESS;
    } catch (const std::exception&) {
        return ERROR_CANTOPEN;
    }
}

int32_t RegistryServices::setValue(uint32_t key, const char* name, uint32_t type, const uint8_t* data,
                                   uint32_t size) {
    const std::string* path = keyPath(key);
    if (!path || (!data && size)) return ERROR_INVALID_HANDLE;
    try {
        auto* s = store();
        registry::Value v{type, std::vector<uint8_t>(data, data + size)};
        if (!s || !s->set(Hive::LocalMachine, *path, name ? name : "", v)) return ERROR_FILE_NOT_FOUND;
        return ERROR_SUCCESS;
    } catch (const std::exception&) {
        return ERROR_CANTOPEN;
    }
}

int32_t RegistryServices::closeKey(uint32_t key) { return open_.erase(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE; }

}  // namespace kv::host
