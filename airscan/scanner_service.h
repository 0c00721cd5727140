// One scanner as the eSCL server serves it: the driver session on a scanning thread of its own,
// and the jobs. One job scans at a time; a request made meanwhile is refused as busy. Status,
// capabilities and job look-ups never wait for the scanner: they read the job table under its
// own lock, so they are answered at once during a scan.
//
// A job's document goes through a DocumentPipe to whoever fetches it. A job is cancelled (the
// scan stopped and the carriage parked) when a client deletes it, when the client fetching it
// goes away before the end, and when nobody takes its bytes within the job time-out; a scanned
// document nobody fetched is dropped after the same time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "document_pipe.h"
#include "driver_library.h"
#include "escl_documents.h"
#include "job_request.h"
#include "outcome.h"
#include "progress_listener.h"
#include "scan_plan.h"
#include "scanner_description.h"
#include "scanner_session.h"
#include "stop_request.h"

namespace s120airscan {

struct ServiceOptions {
    std::chrono::milliseconds jobTimeout{60000};
    size_t pipeBytes = 256 * 1024;  // bytes of a document held between the scan and the client
    size_t readBytes = 32 * 1024;   // bytes asked of each ReadScan
    size_t keptJobs = 8;            // finished jobs listed in the status
};

class ScannerService {
  public:
    ScannerService(const s120client::DriverApi& api, ServiceOptions options);
    ~ScannerService();
    ScannerService(const ScannerService&) = delete;
    ScannerService& operator=(const ScannerService&) = delete;

    // InitializeDriver and the abilities, on the calling thread, before Start.
    s120client::Outcome Open(bool virtualScanner, AbilityInfo& ability, AbilityInfoEx& abilityEx);
    // Starts the scanning thread: power-on and calibration (the state is Testing meanwhile),
    // then the jobs.
    void Start(ScannerDescription description);
    // Cancels the job in progress, ends the scanning thread and the driver.
    void Shutdown();

    const ScannerDescription& description() const { return description_; }
    // Power-on failed: the scanner cannot serve.
    bool Failed() const;

    ScannerState State() const;
    std::vector<JobSnapshot> Jobs() const;

    struct Created {
        enum class Kind { Created, Busy, NotReady } kind = Kind::Created;
        std::string uuid;
        int retryAfterSeconds = 0;
        std::string reason;
    };
    Created CreateJob(const JobRequest& request);

    struct Document {
        enum class Kind { Stream, NotFound, InUse } kind = Kind::NotFound;
        std::shared_ptr<DocumentPipe> pipe;
        std::string mediaType;
    };
    // The document of job `uuid` for one reader; NotFound once it was delivered (or the job
    // ended without one).
    Document OpenDocument(const std::string& uuid);
    // The reader of job `uuid`'s document is done with it; `delivered`: it sent every byte.
    void DocumentClosed(const std::string& uuid, bool delivered);

    std::optional<std::pair<JobSnapshot, s120client::PageFormat>> ImageInfo(
        const std::string& uuid) const;
    // False when there is no such job.
    bool Cancel(const std::string& uuid);

    static std::string JobUri(const std::string& uuid) { return "/eSCL/ScanJobs/" + uuid; }

  private:
    struct Job {
        std::string uuid;
        std::chrono::steady_clock::time_point created;
        std::chrono::steady_clock::time_point ended;  // when the scan ended
        JobRequest request;
        s120client::ScanPlan plan;
        JobState state = JobState::Pending;
        std::string reason = "JobQueued";
        bool scanned = false;  // the page was scanned completely
        bool reading = false;  // a client is fetching the document
        bool delivered = false;
        std::shared_ptr<DocumentPipe> pipe;
    };

    void Run();
    void RunJob(const std::shared_ptr<Job>& job);
    // The job's state after its scan. Under lock_.
    void FinishLocked(Job& job, const s120client::Outcome& scanned);
    // The scanner is free again after `job`. Under lock_.
    void ReleaseLocked(const Job& job);
    Job* Find(const std::string& uuid);
    const Job* Find(const std::string& uuid) const;
    // Ends the job's transfer side and, when it is scanning, asks the scan to stop. Under lock_.
    void CancelLocked(Job& job, JobState state, const char* reason);
    // Drops documents nobody fetched in time, and old finished jobs. Under lock_.
    void ExpireLocked();
    JobSnapshot SnapshotLocked(const Job& job) const;

    const s120client::DriverApi& api_;
    ServiceOptions options_;
    s120client::ProgressListener quiet_;
    s120client::StopRequest stop_;
    s120client::ScannerSession session_;
    ScannerDescription description_;

    mutable std::mutex lock_;
    std::condition_variable wake_;
    // Oldest first. Shared with the scanning thread, which holds its job while it finishes the
    // document even after the job has left the table.
    std::deque<std::shared_ptr<Job>> jobs_;
    Job* current_ = nullptr;  // the job that has the scanner
    ScannerState state_ = ScannerState::Testing;
    bool failed_ = false;
    bool shutdown_ = false;
    std::thread thread_;
};

}  // namespace s120airscan
