/*
 * Passes each call of the interface straight on to its Win32 function, through one stateless
 * object shared by the whole process.
 */
#include "platform/win32/device_file_api.h"

namespace s120::win32 {

namespace {

class SystemApi final : public DeviceFileApi {
  public:
    HANDLE Open(const char* path, DWORD access, DWORD share, DWORD disposition,
                DWORD flags) override {
        return CreateFileA(path, access, share, nullptr, disposition, flags, nullptr);
    }
    BOOL IoControl(HANDLE device, DWORD code, void* input, DWORD inputBytes, void* output,
                   DWORD outputBytes, DWORD* returned) override {
        // The null argument here and in Read and Write is the OVERLAPPED pointer, so handles must
        // be opened without FILE_FLAG_OVERLAPPED.
        return DeviceIoControl(device, code, input, inputBytes, output, outputBytes, returned,
                               nullptr);
    }
    BOOL Read(HANDLE device, void* buffer, DWORD bytes, DWORD* moved) override {
        return ReadFile(device, buffer, bytes, moved, nullptr);
    }
    BOOL Write(HANDLE device, const void* buffer, DWORD bytes, DWORD* moved) override {
        return WriteFile(device, buffer, bytes, moved, nullptr);
    }
    BOOL Close(HANDLE device) override { return CloseHandle(device); }
    // The error code is kept per thread: ask on the thread whose call failed, before another
    // system call replaces it.
    DWORD LastError() override { return GetLastError(); }
};

}  // namespace

DeviceFileApi& SystemDeviceFileApi() {
    static SystemApi api;
    return api;
}

}  // namespace s120::win32
