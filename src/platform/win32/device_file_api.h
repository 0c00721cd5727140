// The system calls through which the transport reaches a still-image device. The transport
// takes them through this interface so that tests can stand a recording device in for the
// class driver.
#pragma once

#include <windows.h>

#include <cstdint>

namespace s120::win32 {

class DeviceFileApi {
  public:
    virtual ~DeviceFileApi() = default;
    // CreateFileA with no security attributes and no template; INVALID_HANDLE_VALUE on failure.
    virtual HANDLE Open(const char* path, DWORD access, DWORD share, DWORD disposition,
                        DWORD flags) = 0;
    virtual BOOL IoControl(HANDLE device, DWORD code, void* input, DWORD inputBytes, void* output,
                           DWORD outputBytes, DWORD* returned) = 0;
    virtual BOOL Read(HANDLE device, void* buffer, DWORD bytes, DWORD* moved) = 0;
    virtual BOOL Write(HANDLE device, const void* buffer, DWORD bytes, DWORD* moved) = 0;
    virtual BOOL Close(HANDLE device) = 0;
    virtual DWORD LastError() = 0;
};

// The real calls of the system.
DeviceFileApi& SystemDeviceFileApi();

}  // namespace s120::win32
