/*
 * Runs scan jobs one at a time on a thread of its own and hands each page to its client through a
 * pipe. Open comes first, then Start. CreateJob puts a job in the table and makes it current_, Run
 * picks it up and passes it to RunJob, and OpenDocument and DocumentClosed bracket the client's
 * reading. lock_ guards the job table, current_ and the state flags, and is released during
 * power-on and scanning so that requests are still answered. Methods with Locked in their name
 * expect the caller to hold it.
 */
#include "scanner_service.h"

#include <cstdio>

#include "image_writer.h"

namespace s120airscan {

using s120client::Outcome;
using Clock = std::chrono::steady_clock;

namespace {

// The cause the service gives its stop requests (the outcome is kOutcomeStoppedBase + 1).
constexpr int kCancelCause = 1;
// How long a busy scanner asks a client to wait before it tries again.
constexpr int kRetryAfterSeconds = 5;

}  // namespace

// session_ is built from quiet_ and stop_, so both must stay declared before it in the class.
ScannerService::ScannerService(const s120client::DriverApi& api, ServiceOptions options)
    : api_(api), options_(options), session_(api_, quiet_, stop_) {}

ScannerService::~ScannerService() {
    Shutdown();
}

Outcome ScannerService::Open(bool virtualScanner, AbilityInfo& ability, AbilityInfoEx& abilityEx) {
    Outcome opened = session_.Open(virtualScanner);
    if (!opened.ok())
        return opened;
    // The caller's records are written only after a successful open; on failure they keep what
    // they held.
    ability = session_.Ability();
    abilityEx = session_.AbilityEx();
    return Outcome::Ok();
}

void ScannerService::Start(ScannerDescription description) {
    // Set before the thread exists and not written again, which is why description() can read it
    // without lock_.
    description_ = std::move(description);
    thread_ = std::thread([this] { Run(); });
}

// May be called more than once: the destructor calls it again, and a thread already joined is no
// longer joinable. The lock's scope ends before the join because Run needs lock_ to see shutdown_
// and leave its loop.
void ScannerService::Shutdown() {
    {
        std::lock_guard lock(lock_);
        shutdown_ = true;
        if (current_)
            CancelLocked(*current_, JobState::Canceled, "JobCanceledBySystem");
        wake_.notify_all();
    }
    if (thread_.joinable())
        thread_.join();
}

bool ScannerService::Failed() const {
    std::lock_guard lock(lock_);
    return failed_;
}

ScannerState ScannerService::State() const {
    std::lock_guard lock(lock_);
    return state_;
}

// A page that is scanned but not yet fetched keeps its job in Processing, so it counts as 1
// completed and 1 to transfer. Once delivered, it counts as 1 and 0. The age is cut to whole
// seconds: 1999 ms gives 1.
JobSnapshot ScannerService::SnapshotLocked(const Job& job) const {
    JobSnapshot snapshot;
    snapshot.uuid = job.uuid;
    snapshot.uri = JobUri(job.uuid);
    snapshot.ageSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - job.created).count();
    snapshot.imagesCompleted = job.scanned ? 1 : 0;
    const bool transferable = job.state == JobState::Pending || job.state == JobState::Processing;
    snapshot.imagesToTransfer = transferable && !job.delivered ? 1 : 0;
    snapshot.state = job.state;
    snapshot.reason = job.reason;
    return snapshot;
}

std::vector<JobSnapshot> ScannerService::Jobs() const {
    std::lock_guard lock(lock_);
    std::vector<JobSnapshot> jobs;
    // Newest first, as scanners list them.
    for (auto it = jobs_.rbegin(); it != jobs_.rend(); ++it)
        jobs.push_back(SnapshotLocked(**it));
    return jobs;
}

// The pointer belongs to jobs_, so the caller must hold lock_ for as long as it uses it.
ScannerService::Job* ScannerService::Find(const std::string& uuid) {
    for (auto& job : jobs_) {
        if (job->uuid == uuid)
            return job.get();
    }
    return nullptr;
}

const ScannerService::Job* ScannerService::Find(const std::string& uuid) const {
    for (const auto& job : jobs_) {
        if (job->uuid == uuid)
            return job.get();
    }
    return nullptr;
}

// Takes the scanner for the job before returning: current_ is set under the same lock that tested
// it, so a second request is told Busy even if the scanning thread has not woken yet. The job
// therefore starts as Processing and skips Pending.
ScannerService::Created ScannerService::CreateJob(const JobRequest& request) {
    std::lock_guard lock(lock_);
    ExpireLocked();
    Created created;
    if (shutdown_ || failed_ || state_ == ScannerState::Testing) {
        created.kind = Created::Kind::NotReady;
        created.retryAfterSeconds = kRetryAfterSeconds;
        created.reason = failed_ ? "the scanner failed" : "the scanner is warming up";
        return created;
    }
    if (current_) {
        created.kind = Created::Kind::Busy;
        created.retryAfterSeconds = kRetryAfterSeconds;
        created.reason = "the scanner is busy with another job";
        return created;
    }
    auto job = std::make_shared<Job>();
    job->uuid = RandomUuid();
    job->created = Clock::now();
    job->request = request;
    job->plan = s120client::PlanScan(
        request.settings, s120client::BedSize{description_.bedWidth, description_.bedLength});
    // Made here rather than in RunJob, so that a client can open the document before the scan has
    // begun.
    job->pipe = std::make_shared<DocumentPipe>(options_.pipeBytes, options_.jobTimeout);
    job->state = JobState::Processing;
    job->reason = "JobScanning";
    const ScanRequest& window = job->plan.request;
    std::fprintf(
        stderr, "s120-airscan: job %s: %s at %d dpi, window %u,%u %ux%u (1/300 inch), %s\n",
        job->uuid.c_str(), request.colorMode.c_str(), request.settings.resolution, window.wLeft,
        window.wTop, window.wWidth, window.wLength, request.mediaType.c_str());
    // The raw pointer stays good after the move below, since moving the shared_ptr does not move
    // the Job. The uuid is copied first because job is null afterwards.
    current_ = job.get();
    state_ = ScannerState::Processing;
    created.uuid = job->uuid;
    jobs_.push_back(std::move(job));
    wake_.notify_all();
    return created;
}

ScannerService::Document ScannerService::OpenDocument(const std::string& uuid) {
    std::lock_guard lock(lock_);
    // Done before the look-up, so a document past its time-out is gone rather than opened at the
    // last moment.
    ExpireLocked();
    Document document;
    Job* job = Find(uuid);
    if (!job || job->delivered || !job->pipe ||
        (job->state != JobState::Processing && job->state != JobState::Completed)) {
        return document;
    }
    if (job->reading) {
        document.kind = Document::Kind::InUse;
        return document;
    }
    // Claims the document for this reader. Until DocumentClosed clears the flag, other readers get
    // InUse and ExpireLocked keeps the job in the table.
    job->reading = true;
    document.kind = Document::Kind::Stream;
    document.pipe = job->pipe;
    document.mediaType = job->request.mediaType;
    return document;
}

void ScannerService::DocumentClosed(const std::string& uuid, bool delivered) {
    std::lock_guard lock(lock_);
    Job* job = Find(uuid);
    if (!job)
        return;
    job->reading = false;
    if (delivered) {
        job->delivered = true;
        job->pipe.reset();
        // If the scan has not been recorded as finished yet, the state is left alone and
        // FinishLocked completes the job when it sees delivered.
        if (job->scanned) {
            job->state = JobState::Completed;
            job->reason = "JobCompletedSuccessfully";
        }
        return;
    }
    // The client went away in the middle of the document.
    CancelLocked(*job, JobState::Canceled, "JobCanceledByUser");
}

std::optional<std::pair<JobSnapshot, s120client::PageFormat>> ScannerService::ImageInfo(
    const std::string& uuid) const {
    std::lock_guard lock(lock_);
    const Job* job = Find(uuid);
    if (!job)
        return std::nullopt;
    // The page format comes from the plan made in CreateJob, so it is known before the scan ends.
    // Both values are copied out under the lock.
    return std::make_pair(SnapshotLocked(*job), job->plan.page);
}

bool ScannerService::Cancel(const std::string& uuid) {
    std::lock_guard lock(lock_);
    Job* job = Find(uuid);
    if (!job)
        return false;
    // True means only that the job exists: a finished one keeps its state. A scanned page still
    // waiting for its client counts as Processing, so it can be cancelled too.
    if (job->state == JobState::Pending || job->state == JobState::Processing)
        CancelLocked(*job, JobState::Canceled, "JobCanceledByUser");
    return true;
}

void ScannerService::CancelLocked(Job& job, JobState state, const char* reason) {
    if (job.state != JobState::Pending && job.state != JobState::Processing) {
        // A finished job only loses its document.
        if (job.pipe)
            job.pipe->Abandon();
        job.pipe.reset();
        return;
    }
    job.state = state;
    job.reason = reason;
    // Resetting drops only the job's own reference; the scanning thread or a reader may hold
    // another, so the pipe is told first.
    if (job.pipe)
        job.pipe->Abandon();
    job.pipe.reset();
    // stop_ is shared by all jobs. A request made for a job that no longer has the scanner would
    // stop someone else's scan.
    if (&job == current_)
        stop_.Request(kCancelCause);  // the session stops the scan and parks the carriage
}

// Called from CreateJob, OpenDocument and the idle loop in Run. With the default 60 s time-out, a
// page whose scan ended at 0 s goes at the first call after 60 s.
void ScannerService::ExpireLocked() {
    const auto now = Clock::now();
    for (auto& job : jobs_) {
        // A scanned document that nobody began to fetch in time is dropped.
        if (job.get() != current_ && job->scanned && !job->reading && !job->delivered &&
            job->pipe && now - job->ended > options_.jobTimeout) {
            job->pipe.reset();
            job->state = JobState::Aborted;
            job->reason = "JobTimedOut";
        }
    }
    while (jobs_.size() > options_.keptJobs) {
        // Trimming goes strictly from the oldest end and stops at a job that is scanning or being
        // read, so the table can stay above keptJobs for a while. Sparing current_ also keeps that
        // raw pointer from dangling.
        Job& oldest = *jobs_.front();
        if (&oldest == current_ || oldest.reading)
            break;
        jobs_.pop_front();
    }
}

// The scanning thread. PowerOn runs without lock_, so status requests are answered while the state
// is still Testing. If it fails the thread ends, and CreateJob answers NotReady from then on.
void ScannerService::Run() {
    Outcome powered = session_.PowerOn();
    {
        std::lock_guard lock(lock_);
        if (!powered.ok()) {
            std::fprintf(stderr, "s120-airscan: %s\n", powered.message.c_str());
            failed_ = true;
            state_ = ScannerState::Stopped;
            return;
        }
        state_ = ScannerState::Idle;
    }
    std::unique_lock lock(lock_);
    while (!shutdown_) {
        // Wakes at least once a second even without a job, so that unfetched documents expire when
        // no requests come in.
        wake_.wait_for(lock, std::chrono::seconds(1), [&] { return shutdown_ || current_; });
        ExpireLocked();
        if (shutdown_ || !current_)
            continue;
        std::shared_ptr<Job> job;
        // Finds the owning pointer for current_, so that RunJob keeps the job alive whatever
        // happens to the table.
        for (const auto& entry : jobs_) {
            if (entry.get() == current_)
                job = entry;
        }
        if (!job || job->state != JobState::Processing) {
            ReleaseLocked(*current_);  // cancelled before it began
            continue;
        }
        // Clears a stop left over from an earlier job. It must happen before the unlock: a cancel
        // of this job can then only come after the clear and is not lost.
        stop_.Clear();
        lock.unlock();
        RunJob(job);
        lock.lock();
    }
}

void ScannerService::ReleaseLocked(const Job& job) {
    if (current_ != &job)
        return;
    current_ = nullptr;
    state_ = ScannerState::Idle;
}

void ScannerService::RunJob(const std::shared_ptr<Job>& shared) {
    Job& job = *shared;
    // A cancel may drop the job's pipe: the scan holds its own reference.
    std::shared_ptr<DocumentPipe> pipe;
    {
        std::lock_guard lock(lock_);
        pipe = job.pipe;
    }
    // The result that stands if the job was cancelled before its pipe could be taken, or if no
    // write stream could be opened.
    Outcome scanned = Outcome::Fail(s120client::kOutcomeOutput, "the document was dropped");
    std::FILE* stream = pipe ? pipe->OpenWriteStream() : nullptr;
    if (stream) {
        try {
            auto writer = s120client::MakeImageWriter(job.request.format, stream, false);
            scanned = session_.ScanPage(job.plan, *writer, options_.readBytes);
            if (scanned.ok()) {
                writer->Finish();
            } else {
                writer->AbortPage();
            }
        } catch (const s120client::WriteError& error) {
            // A failed write turns a good scan into a failure, but a scan that had already failed
            // keeps its first cause.
            if (scanned.ok())
                scanned = Outcome::Fail(s120client::kOutcomeOutput, error.what());
        }
    }

    // The scan is over (the carriage parks) and every byte is in the pipe: the scanner is free
    // for the next job before the client sees the document's end, so that a client that posts
    // its next job as soon as it has the page finds the scanner free.
    {
        std::lock_guard lock(lock_);
        FinishLocked(job, scanned);
        ReleaseLocked(job);
    }
    if (stream) {
        if (!scanned.ok())
            pipe->Abort();  // before the close, which would end the document as complete
        std::fclose(stream);
    }
}

void ScannerService::FinishLocked(Job& job, const Outcome& scanned) {
    job.ended = Clock::now();
    // A good scan completes the job only if the document has already been delivered; otherwise the
    // job stays Processing until DocumentClosed. A failed scan aborts it only from Processing, so
    // a job stopped by a cancel keeps the state and reason CancelLocked gave it.
    if (scanned.ok()) {
        job.scanned = true;
        if (job.delivered) {
            job.state = JobState::Completed;
            job.reason = "JobCompletedSuccessfully";
        } else {
            job.reason = "JobScanningComplete";  // waits for its client to fetch the rest
        }
    } else if (job.state == JobState::Processing) {
        job.state = JobState::Aborted;
        job.reason = "AbortedBySystem";
        std::fprintf(stderr, "s120-airscan: job %s: %s\n", job.uuid.c_str(),
                     scanned.message.c_str());
        if (job.pipe)
            job.pipe->Abandon();
        job.pipe.reset();
    }
}

}  // namespace s120airscan
