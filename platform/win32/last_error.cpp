/*
 * Keeps the last error per thread; each thread sees only its own value.
 */
#include "platform/win32/win32.h"

namespace kv::win32 {

namespace {
thread_local DWORD lastError = 0;
}  // namespace

DWORD GetLastError() {
    return lastError;
}

void SetLastError(DWORD error) {
    lastError = error;
}

}  // namespace kv::win32
