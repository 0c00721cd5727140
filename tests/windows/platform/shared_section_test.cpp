// The shared data and the named device lock: attach counting, creating or opening the lock,
// the lock's waits and releases, and the access list it is created with.
#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "platform/win32/lock_access.h"
#include "platform/win32/lock_security.h"
#include "platform/win32/process_identity.h"
#include "platform/win32/win32_shared_section.h"

namespace s120::win32 {
namespace {

// A lock name no other test or process uses.
std::string PrivateLockName() {
    static int serial = 0;
    return "Local\\s120-platform-test-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(++serial);
}

class SharedSectionTest : public testing::Test {
  protected:
    SharedData data{{0}, {}, {0}, {0}};
    Win32SharedSectionService service{data};
    std::string name = PrivateLockName();
};

TEST_F(SharedSectionTest, FirstAttachCreatesTheLockAndLaterOnesOpenIt) {
    ASSERT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, name.c_str()), nullptr);

    std::unique_ptr<SharedSection> first = service.Attach(name);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(data.attachCount.load(), 1);
    HANDLE probe = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    EXPECT_NE(probe, nullptr) << "the first attach created no lock under the name";
    if (probe)
        CloseHandle(probe);

    std::unique_ptr<SharedSection> second = service.Attach(name);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(data.attachCount.load(), 2);
    // Both attachments see the one scan flag of the data they were given.
    ASSERT_TRUE(first->MarkScanInProgress());
    EXPECT_EQ(data.scanInProgress.load(), 1);
    EXPECT_TRUE(second->ScanInProgress());
    second->ClearScanInProgress();  // the same process: its own flag
    EXPECT_EQ(data.scanInProgress.load(), 0);

    // Both attachments reach the same lock.
    ASSERT_EQ(first->Lock().Acquire(0), LockWait::Acquired);
    LockWait fromOtherThread = LockWait::Failed;
    std::thread([&] { fromOtherThread = second->Lock().Acquire(0); }).join();
    EXPECT_EQ(fromOtherThread, LockWait::TimedOut);
    first->Lock().Release();

    // The creator detaches; the lock lives on with the other attachment.
    first.reset();
    EXPECT_EQ(data.attachCount.load(), 1);
    EXPECT_EQ(second->Lock().Acquire(0), LockWait::Acquired);
    second->Lock().Release();
    second.reset();
    EXPECT_EQ(data.attachCount.load(), 0);
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, name.c_str()), nullptr)
        << "the last detach left the lock open";
}

TEST_F(SharedSectionTest, AnAttachThatCountsSecondBeforeTheLockExistsCreatesIt) {
    data.attachCount.store(1);  // another process counted itself in but has no lock yet
    std::unique_ptr<SharedSection> section = service.Attach(name);
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(data.attachCount.load(), 2);
    EXPECT_EQ(section->Lock().Acquire(0), LockWait::Acquired);
    section->Lock().Release();
}

TEST_F(SharedSectionTest, AFailedAttachGivesItsCountBack) {
    // A name in a namespace that does not exist: the lock can be neither created nor opened.
    EXPECT_EQ(service.Attach("NoSuchNamespace\\s120"), nullptr);
    EXPECT_EQ(data.attachCount.load(), 0);
}

TEST_F(SharedSectionTest, TheLockIsRecursiveAndOnlyItsOwnerCanRelease) {
    std::unique_ptr<SharedSection> section = service.Attach(name);
    ASSERT_NE(section, nullptr);
    DeviceLock& lock = section->Lock();
    ASSERT_EQ(lock.Acquire(0), LockWait::Acquired);
    ASSERT_EQ(lock.Acquire(0), LockWait::Acquired);

    LockWait other = LockWait::Failed;
    std::thread([&] {
        lock.Release();  // not the owner: no effect
        other = lock.Acquire(0);
    }).join();
    EXPECT_EQ(other, LockWait::TimedOut);

    lock.Release();
    std::thread([&] { other = lock.Acquire(0); }).join();
    EXPECT_EQ(other, LockWait::TimedOut) << "one release gave back both levels";
    lock.Release();
    // Free now; a thread that takes it and ends without releasing abandons it.
    std::thread([&] { other = lock.Acquire(0); }).join();
    EXPECT_EQ(other, LockWait::Acquired);
    EXPECT_EQ(lock.Acquire(0), LockWait::Abandoned);
    lock.Release();
    EXPECT_EQ(lock.Acquire(0), LockWait::Acquired);
    lock.Release();
}

// The identity that the scan flag records: a process that has ended, or another process that
// was given the same ID, is not taken for the owner.
TEST(ProcessIdentityTest, TellsARunningProcessFromOneThatEnded) {
    const uint64_t self = CurrentProcessIdentity();
    EXPECT_EQ(self >> 32, GetCurrentProcessId());
    EXPECT_TRUE(ProcessIsRunning(self));
    EXPECT_FALSE(ProcessIsRunning(self ^ 1)) << "same ID, other creation time";
    EXPECT_FALSE(ProcessIsRunning(uint64_t{0xFFFFFFF0u} << 32)) << "an ID no process has";

    // A child that ends at once: this program listing no tests.
    char program[MAX_PATH] = {};
    ASSERT_NE(GetModuleFileNameA(nullptr, program, sizeof program), 0u);
    std::string command = std::string("\"") + program + "\" --gtest_filter=-*";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &child));
    FILETIME created{}, exited{}, kernel{}, user{};
    ASSERT_TRUE(GetProcessTimes(child.hProcess, &created, &exited, &kernel, &user));
    const uint64_t identity = uint64_t{child.dwProcessId} << 32 | created.dwLowDateTime;
    ASSERT_EQ(WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
    EXPECT_FALSE(ProcessIsRunning(identity)) << "ended, its handle still open";
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    EXPECT_FALSE(ProcessIsRunning(identity)) << "ended and gone";
}

TEST(LockAccessTest, RightsFollowTheSystemVersion) {
    struct Case {
        uint32_t major;
        uint32_t open;
        uint32_t everyone;
    };
    const Case cases[] = {
        {3, 0x001F0001, 0x001F0001}, {4, 0x001F0001, 0x001F0001},  {5, 0x00100000, 0x00100001},
        {6, 0x00100000, 0x00100001}, {10, 0x00100000, 0x00100001},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LockOpenAccess(c.major), c.open) << c.major;
        EXPECT_EQ(EveryoneLockAccess(c.major), c.everyone) << c.major;
        // What a later process asks for when it opens the lock is always granted to everyone.
        EXPECT_EQ(LockOpenAccess(c.major) & ~EveryoneLockAccess(c.major), 0u) << c.major;
    }
}

// The lock as created carries the access list: everyone may wait and release, the system
// and the administrators have full control, and the handle is inheritable.
TEST_F(SharedSectionTest, TheLockIsCreatedWithItsAccessList) {
    LockSecurity security(6);
    ASSERT_TRUE(security.complete());
    EXPECT_TRUE(security.attributes()->bInheritHandle);
    HANDLE mutex = CreateMutexA(security.attributes(), FALSE, name.c_str());
    ASSERT_NE(mutex, nullptr);

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(mutex, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr);

    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID everyone = nullptr, system = nullptr, admins = nullptr;
    AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
    AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system);
    AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0,
                             0, 0, 0, &admins);
    struct Expected {
        PSID sid;
        DWORD mask;
        bool seen;
    } expected[] = {
        {everyone, 0x00100001, false}, {system, 0x001F0001, false}, {admins, 0x001F0001, false}};
    EXPECT_EQ(dacl->AceCount, 3);
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &entry));
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        ASSERT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        for (Expected& e : expected) {
            if (EqualSid(reinterpret_cast<PSID>(&ace->SidStart), e.sid)) {
                EXPECT_EQ(ace->Mask, e.mask);
                e.seen = true;
            }
        }
    }
    for (const Expected& e : expected)
        EXPECT_TRUE(e.seen);
    FreeSid(everyone);
    FreeSid(system);
    FreeSid(admins);
    LocalFree(descriptor);
    CloseHandle(mutex);
}

}  // namespace
}  // namespace s120::win32
