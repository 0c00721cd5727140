// The SANE entry points, twice: as sane_s120_* (the names the dll meta-backend looks up in a
// backend it loads) and as the plain sane_* names (for a front end that loads this library
// itself, as its libsane). Nothing else is exported (libsane-s120.map). No exception crosses
// them. The backend object lives from sane_init to sane_exit; sane_cancel only reads its
// pointer, so a signal handler may call it.
#include <exception>
#include <memory>
#include <new>

#include "backend.h"
#include "backend_log.h"
#include "sane_interface.h"
#include "status_mapping.h"

#ifndef S120_SANE_CONFIG_DIR
// The directory handed to Backend as its default; a build can define another.
#define S120_SANE_CONFIG_DIR "/etc/sane.d"
#endif
#ifndef S120_SANE_BUILD
// The last part of the version code that sane_init reports.
#define S120_SANE_BUILD 0
#endif

// C linkage keeps the names unmangled, so a loader can look them up as written; the visibility
// attribute exports them even when the library is built with hidden symbols.
#define S120_SANE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using s120sane::Backend;
using s120sane::ScannerHandle;

// The one backend of the process: the SANE interface has no place for a context of its own.
std::unique_ptr<Backend>& Instance() {
    // Created empty on first use. It holds a backend only after a successful Init and until Exit,
    // so the callers below test it before using it.
    static std::unique_ptr<Backend> backend;
    return backend;
}

// Gives null before sane_init, after sane_exit and for a pointer that is not the open handle, so
// one check in the callers covers all three.
ScannerHandle* HandleOf(SANE_Handle handle) {
    const std::unique_ptr<Backend>& backend = Instance();
    return backend ? backend->Find(handle) : nullptr;
}

// Runs one call and turns an exception into a status, since the caller may be C code that cannot
// handle one. bad_alloc is caught first because it derives from std::exception and would otherwise
// be reported as an I/O error. The call name serves only the log message.
template <typename Work>
SANE_Status Guarded(const char* call, Work work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return SANE_STATUS_NO_MEM;
    } catch (const std::exception& error) {
        s120sane::Log(1, "%s: %s", call, error.what());
        return SANE_STATUS_IO_ERROR;
    } catch (...) {
        return SANE_STATUS_IO_ERROR;
    }
}

// The authorization callback is not used. The version code is written before the backend is built,
// so the caller gets it even when building fails.
SANE_Status Init(SANE_Int* versionCode, SANE_Auth_Callback) {
    return Guarded("sane_init", [&] {
        if (versionCode)
            *versionCode =
                SANE_VERSION_CODE(SANE_CURRENT_MAJOR, SANE_CURRENT_MINOR, S120_SANE_BUILD);
        // A second sane_init without sane_exit starts afresh. The old backend goes first, so its
        // scanner is closed and its driver unloaded before the new one exists; if the constructor
        // then throws, the instance stays empty and later calls that need a backend answer INVAL.
        Instance().reset();
        Instance() = std::make_unique<Backend>(S120_SANE_CONFIG_DIR);
        return SANE_STATUS_GOOD;
    });
}

// There is no status to return, so an exception is dropped. Destroying the backend also ends the
// life of the open handle and of the device list it handed out.
void Exit() {
    try {
        Instance().reset();
    } catch (...) {
    }
}

// The local-only flag is ignored: the list is the same either way.
SANE_Status GetDevices(const SANE_Device*** list, SANE_Bool, bool prefixed) {
    return Guarded("sane_get_devices", [&] {
        if (!list || !Instance())
            return SANE_STATUS_INVAL;
        return Instance()->GetDevices(list, prefixed);
    });
}

// The handle is set to null before the attempt, so the caller does not keep an old value when
// opening fails.
SANE_Status Open(SANE_String_Const name, SANE_Handle* handle) {
    return Guarded("sane_open", [&] {
        if (!handle || !Instance())
            return SANE_STATUS_INVAL;
        *handle = nullptr;
        return Instance()->Open(name, handle);
    });
}

// Guarded is used here only to hold back exceptions; its status is dropped because sane_close
// returns nothing.
void Close(SANE_Handle handle) {
    Guarded("sane_close", [&] {
        if (Instance())
            Instance()->Close(handle);
        return SANE_STATUS_GOOD;
    });
}

// Null is also SANE's answer for an option that does not exist, so an unknown handle looks like a
// scanner without options.
const SANE_Option_Descriptor* GetOptionDescriptor(SANE_Handle handle, SANE_Int option) {
    ScannerHandle* scanner = HandleOf(handle);
    return scanner ? scanner->Descriptor(option) : nullptr;
}

// value and info are passed on as they come, null included; checking them against the option and
// action is left to Control.
SANE_Status ControlOption(SANE_Handle handle, SANE_Int option, SANE_Action action, void* value,
                          SANE_Int* info) {
    return Guarded("sane_control_option", [&] {
        ScannerHandle* scanner = HandleOf(handle);
        return scanner ? scanner->Control(option, action, value, info) : SANE_STATUS_INVAL;
    });
}

SANE_Status GetParameters(SANE_Handle handle, SANE_Parameters* parameters) {
    return Guarded("sane_get_parameters", [&] {
        ScannerHandle* scanner = HandleOf(handle);
        return scanner && parameters ? scanner->Parameters(parameters) : SANE_STATUS_INVAL;
    });
}

SANE_Status Start(SANE_Handle handle) {
    return Guarded("sane_start", [&] {
        ScannerHandle* scanner = HandleOf(handle);
        return scanner ? scanner->Start() : SANE_STATUS_INVAL;
    });
}

SANE_Status Read(SANE_Handle handle, SANE_Byte* data, SANE_Int maxLength, SANE_Int* length) {
    return Guarded("sane_read", [&] {
        // Cleared before any check, so a caller that looks at the length after an error finds 0
        // and not an old count.
        if (length)
            *length = 0;
        ScannerHandle* scanner = HandleOf(handle);
        if (!scanner || !data || !length)
            return SANE_STATUS_INVAL;
        return scanner->Read(data, maxLength, length);
    });
}

// Kept out of Guarded, which may log through stdio, and stdio must not be used in a signal
// handler. Because of noexcept, an exception from the scanner's Cancel would end the program.
void Cancel(SANE_Handle handle) noexcept {
    if (ScannerHandle* scanner = HandleOf(handle))
        scanner->Cancel();
}

SANE_Status SetIoMode(SANE_Handle handle, SANE_Bool nonBlocking) {
    ScannerHandle* scanner = HandleOf(handle);
    return scanner ? scanner->SetIoMode(nonBlocking) : SANE_STATUS_INVAL;
}

// A null fd is refused here, so SelectFd can count on a place to write to.
SANE_Status GetSelectFd(SANE_Handle handle, SANE_Int* fd) {
    ScannerHandle* scanner = HandleOf(handle);
    return scanner && fd ? scanner->SelectFd(fd) : SANE_STATUS_INVAL;
}

}  // namespace

// The dll meta-backend's names.
S120_SANE_EXPORT SANE_Status sane_s120_init(SANE_Int* version, SANE_Auth_Callback authorize) {
    // These functions and the plain ones below forward to the same helpers and share one backend,
    // so a handle opened under one set of names is valid under the other.
    return Init(version, authorize);
}
S120_SANE_EXPORT void sane_s120_exit(void) {
    Exit();
}
S120_SANE_EXPORT SANE_Status sane_s120_get_devices(const SANE_Device*** list, SANE_Bool local) {
    // false leaves the names as "libusb:001:004", ready for the meta-backend to put its prefix in
    // front.
    return GetDevices(list, local, false);
}
S120_SANE_EXPORT SANE_Status sane_s120_open(SANE_String_Const name, SANE_Handle* handle) {
    // The name may come with or without "s120:"; an empty or null one picks the first listed
    // device.
    return Open(name, handle);
}
S120_SANE_EXPORT void sane_s120_close(SANE_Handle handle) {
    Close(handle);
}
S120_SANE_EXPORT const SANE_Option_Descriptor* sane_s120_get_option_descriptor(SANE_Handle handle,
                                                                               SANE_Int option) {
    return GetOptionDescriptor(handle, option);
}
S120_SANE_EXPORT SANE_Status sane_s120_control_option(SANE_Handle handle, SANE_Int option,
                                                      SANE_Action action, void* value,
                                                      SANE_Int* info) {
    return ControlOption(handle, option, action, value, info);
}
S120_SANE_EXPORT SANE_Status sane_s120_get_parameters(SANE_Handle handle,
                                                      SANE_Parameters* parameters) {
    return GetParameters(handle, parameters);
}
S120_SANE_EXPORT SANE_Status sane_s120_start(SANE_Handle handle) {
    return Start(handle);
}
S120_SANE_EXPORT SANE_Status sane_s120_read(SANE_Handle handle, SANE_Byte* data, SANE_Int maxLength,
                                            SANE_Int* length) {
    return Read(handle, data, maxLength, length);
}
S120_SANE_EXPORT void sane_s120_cancel(SANE_Handle handle) {
    Cancel(handle);
}
S120_SANE_EXPORT SANE_Status sane_s120_set_io_mode(SANE_Handle handle, SANE_Bool nonBlocking) {
    return SetIoMode(handle, nonBlocking);
}
S120_SANE_EXPORT SANE_Status sane_s120_get_select_fd(SANE_Handle handle, SANE_Int* fd) {
    return GetSelectFd(handle, fd);
}

// The plain names.
S120_SANE_EXPORT SANE_Status sane_init(SANE_Int* version, SANE_Auth_Callback authorize) {
    return Init(version, authorize);
}
S120_SANE_EXPORT void sane_exit(void) {
    Exit();
}
S120_SANE_EXPORT SANE_Status sane_get_devices(const SANE_Device*** list, SANE_Bool local) {
    // true gives full names such as "s120:libusb:001:004", which the front end can pass to
    // sane_open unchanged.
    return GetDevices(list, local, true);
}
S120_SANE_EXPORT SANE_Status sane_open(SANE_String_Const name, SANE_Handle* handle) {
    return Open(name, handle);
}
S120_SANE_EXPORT void sane_close(SANE_Handle handle) {
    Close(handle);
}
S120_SANE_EXPORT const SANE_Option_Descriptor* sane_get_option_descriptor(SANE_Handle handle,
                                                                          SANE_Int option) {
    return GetOptionDescriptor(handle, option);
}
S120_SANE_EXPORT SANE_Status sane_control_option(SANE_Handle handle, SANE_Int option,
                                                 SANE_Action action, void* value, SANE_Int* info) {
    return ControlOption(handle, option, action, value, info);
}
S120_SANE_EXPORT SANE_Status sane_get_parameters(SANE_Handle handle, SANE_Parameters* parameters) {
    return GetParameters(handle, parameters);
}
S120_SANE_EXPORT SANE_Status sane_start(SANE_Handle handle) {
    return Start(handle);
}
S120_SANE_EXPORT SANE_Status sane_read(SANE_Handle handle, SANE_Byte* data, SANE_Int maxLength,
                                       SANE_Int* length) {
    return Read(handle, data, maxLength, length);
}
S120_SANE_EXPORT void sane_cancel(SANE_Handle handle) {
    // Must stay a bare forward, with no logging or allocation, to remain usable in a signal
    // handler.
    Cancel(handle);
}
S120_SANE_EXPORT SANE_Status sane_set_io_mode(SANE_Handle handle, SANE_Bool nonBlocking) {
    return SetIoMode(handle, nonBlocking);
}
S120_SANE_EXPORT SANE_Status sane_get_select_fd(SANE_Handle handle, SANE_Int* fd) {
    return GetSelectFd(handle, fd);
}
S120_SANE_EXPORT SANE_String_Const sane_strstatus(SANE_Status status) {
    // Uses neither the backend nor a handle, so it can explain a failed sane_init too.
    return s120sane::StatusText(status);
}
