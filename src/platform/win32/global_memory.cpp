#include "platform/win32/global_memory.h"

#include <windows.h>

namespace s120::win32 {

WorkBuffer GlobalMemoryService::Allocate(size_t bytes) {
    // A movable zero-initialised block, locked for its whole life. A block of no bytes
    // cannot be locked, so an empty request gets one byte.
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes ? bytes : 1);
    if (!handle)
        return {};
    void* data = GlobalLock(handle);
    if (!data) {
        GlobalFree(handle);
        return {};
    }
    return WorkBuffer(data, bytes, &ReleaseGlobalBlock);
}

void ReleaseGlobalBlock(void* data) {
    if (!data)
        return;
    HGLOBAL handle = GlobalHandle(data);
    if (!handle)
        return;
    GlobalUnlock(handle);
    GlobalFree(handle);
}

}  // namespace s120::win32
