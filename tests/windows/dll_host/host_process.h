// Several processes of this host program, each with the DLL loaded: the test process starts
// copies of itself in a role and steps them along with named events. Waits for a copy end
// when the event is set or the copy has ended, so a copy that dies cannot hang a test.
#pragma once

#include <windows.h>

#include <string>

namespace s120::host {

// The lock every process of the driver shares; a role holds it directly by this name.
inline constexpr char kDeviceLockName[] = "Global\\QX734_U";

// Command-line settings of the host, read by main().
struct HostSettings {
    std::string dllPath;  // s120.dll to load
};
HostSettings& Settings();

class NamedEvent {
  public:
    explicit NamedEvent(const std::string& name);  // manual reset, initially clear
    ~NamedEvent();
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;
    void Set();
    HANDLE handle() const { return handle_; }

  private:
    HANDLE handle_;
};

class HostProcess {
  public:
    // Starts this program in `role`; `tag` names the events it and the test share.
    HostProcess(const std::string& role, const std::string& tag);
    ~HostProcess();  // ends a copy that is still running
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    bool started() const { return process_ != nullptr; }
    // Waits until `event` is set (true) or the copy has ended (false).
    bool WaitFor(const NamedEvent& event);
    // Waits for the copy to end; its exit code.
    DWORD Finish();

  private:
    HANDLE process_ = nullptr;
};

// Event names of a role's steps.
std::string ReadyEventName(const std::string& tag);
std::string GoEventName(const std::string& tag);

// Runs the role of a copy; the process's exit code (0 when every step went as expected).
int RunRole(const std::string& role, const std::string& tag);

}  // namespace s120::host
