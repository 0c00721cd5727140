// The eSCL resources under /eSCL and what each method does with them:
//   GET    /eSCL/ScannerCapabilities
//   GET    /eSCL/ScannerStatus
//   POST   /eSCL/ScanJobs                       201 and the job's Location; 409, 503
//   GET    /eSCL/ScanJobs/{uuid}/NextDocument    the document as it is scanned, then 404
//   GET    /eSCL/ScanJobs/{uuid}/ScanImageInfo
//   DELETE /eSCL/ScanJobs/{uuid}                 cancels the job
//   GET    /                                     a short page for people (the AdminURI)
#pragma once

#include <string>

#include "escl_documents.h"
#include "http_server.h"
#include "scanner_service.h"

namespace s120airscan {

class EsclRoutes {
  public:
    // `scheme`: "http" or "https"; `fallbackHost`: "host:port" for requests without a usable
    // Host header field.
    EsclRoutes(ScannerService& service, std::string scheme, std::string fallbackHost);

    HttpReply Handle(const HttpRequest& request);

  private:
    std::string BaseUrl(const HttpRequest& request) const;
    HttpReply PostJob(const HttpRequest& request);
    HttpReply NextDocument(const std::string& uuid);

    ScannerService& service_;
    std::string scheme_;
    std::string fallbackHost_;
};

}  // namespace s120airscan
