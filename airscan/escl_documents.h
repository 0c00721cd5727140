// The XML documents the server sends: ScannerCapabilities, ScannerStatus and ScanImageInfo,
// built with pugixml from plain records, so that every text is escaped as XML needs.
#pragma once

#include <string>
#include <vector>

#include "page_format.h"
#include "scanner_description.h"

namespace s120airscan {

// Where the server is reached, for the absolute URIs of the capabilities ("http://host:port").
struct ServerAddress {
    std::string base;
};

std::string CapabilitiesDocument(const ScannerDescription& scanner, const ServerAddress& address);

// pwg:State: Idle, Processing, Testing (power-on and calibration), Stopped (the scanner failed).
enum class ScannerState { Idle, Processing, Testing, Stopped };
const char* StateName(ScannerState state);

// pwg:JobState: Pending, Processing, Completed, Canceled, Aborted.
enum class JobState { Pending, Processing, Completed, Canceled, Aborted };
const char* JobStateName(JobState state);

struct JobSnapshot {
    std::string uuid;
    std::string uri;  // "/eSCL/ScanJobs/<uuid>"
    long ageSeconds = 0;
    int imagesCompleted = 0;
    int imagesToTransfer = 0;
    JobState state = JobState::Pending;
    std::string reason;  // pwg:JobStateReason
};

std::string StatusDocument(ScannerState state, const std::vector<JobSnapshot>& jobs);

std::string ImageInfoDocument(const JobSnapshot& job, const s120client::PageFormat& page);

}  // namespace s120airscan
