#include "platform/win32/win32_threads.h"

#include <windows.h>

#include <utility>

namespace s120::win32 {

namespace {

int PriorityValue(ThreadPriority priority) {
    switch (priority) {
        case ThreadPriority::AboveNormal:
            return THREAD_PRIORITY_ABOVE_NORMAL;
        case ThreadPriority::Idle:
            return THREAD_PRIORITY_IDLE;
        case ThreadPriority::Normal:
            break;
    }
    return THREAD_PRIORITY_NORMAL;
}

// What a new thread gets: its body, the event it sets once the body has ended (its own
// handle to it), and the reference to this module that keeps the code it runs mapped.
struct ThreadStart {
    std::function<void()> body;
    HANDLE finished = nullptr;
    HMODULE module = nullptr;
};

DWORD WINAPI ThreadEntry(LPVOID parameter) {
    HMODULE module = nullptr;
    {
        std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(parameter));
        module = start->module;
        try {
            start->body();
        } catch (...) {
            // Nothing may unwind out of a thread procedure; the thread just ends.
        }
        start->body = nullptr;  // what the body captured goes before the owner hears of it
        SetEvent(start->finished);
        CloseHandle(start->finished);
    }
    // Dropping the reference may unload the module, so the thread ends in the system's code.
    if (module)
        FreeLibraryAndExitThread(module, 0);
    return 0;
}

// A thread started from a DLL holds a reference to it: a host that unloads the DLL while one
// of its threads still runs does not pull the code from under that thread; the DLL goes when
// its last thread has ended. The main program needs no such reference.
HMODULE ReferenceToThisModule() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCSTR>(&ThreadEntry), &module)) {
        return nullptr;
    }
    if (module == GetModuleHandleA(nullptr)) {
        FreeLibrary(module);
        return nullptr;
    }
    return module;
}

// Join waits for the body to end, not for the thread to be gone: a thread's very end needs
// the loader's lock, which the unloading DLL holds while it destroys the driver and joins
// the driver's threads. After the event only system code of the thread is left to run.
class Win32Thread final : public Thread {
  public:
    Win32Thread(HANDLE thread, HANDLE finished) : thread_(thread), finished_(finished) {}
    ~Win32Thread() override { Close(); }

    void Join() override {
        if (!thread_)
            return;
        // The thread's own last reference may unload the module and so destroy its owner on
        // the thread itself, which cannot wait for its own end.
        if (GetThreadId(thread_) != GetCurrentThreadId())
            WaitForSingleObject(finished_, INFINITE);
        Close();
    }

  private:
    void Close() {
        if (thread_)
            CloseHandle(thread_);
        if (finished_)
            CloseHandle(finished_);
        thread_ = nullptr;
        finished_ = nullptr;
    }

    HANDLE thread_;
    HANDLE finished_;
};

}  // namespace

std::unique_ptr<Thread> Win32ThreadService::Start(std::function<void()> body,
                                                  ThreadPriority priority) {
    HANDLE finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!finished)
        return nullptr;
    auto start = std::make_unique<ThreadStart>();
    start->body = std::move(body);
    if (!DuplicateHandle(GetCurrentProcess(), finished, GetCurrentProcess(), &start->finished, 0,
                         FALSE, DUPLICATE_SAME_ACCESS)) {
        CloseHandle(finished);
        return nullptr;
    }
    start->module = ReferenceToThisModule();
    // Created suspended so the priority is in force before the body runs.
    HANDLE thread = CreateThread(nullptr, 0, ThreadEntry, start.get(), CREATE_SUSPENDED, nullptr);
    if (!thread) {
        if (start->module)
            FreeLibrary(start->module);
        CloseHandle(start->finished);
        CloseHandle(finished);
        return nullptr;
    }
    start.release();  // the thread owns it now
    SetThreadPriority(thread, PriorityValue(priority));
    ResumeThread(thread);
    return std::make_unique<Win32Thread>(thread, finished);
}

uint64_t Win32ThreadService::CurrentThreadId() {
    return GetCurrentThreadId();
}

}  // namespace s120::win32
