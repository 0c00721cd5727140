/*
 * Maps each HTTP request to an eSCL resource and turns the scanner service's answer into a reply.
 * Handle picks the resource by path first and checks the method second, so a known path with a
 * wrong method gets 405 and an unknown path 404. PostJob and NextDocument do the longer work of
 * creating a job and streaming its document. The routes keep no job data themselves; the jobs live
 * in the service, which must outlive this object.
 */
#include "escl_routes.h"

#include <string_view>

#include "escl_scan_settings.h"
#include "job_request.h"
#include "request_refusal.h"

namespace s120airscan {

namespace {

// The slash at the end keeps the collection itself, "/eSCL/ScanJobs", apart from the paths of
// single jobs.
constexpr std::string_view kJobs = "/eSCL/ScanJobs/";

// HTTP asks for an Allow field with each 405, naming the methods the resource does take.
HttpReply MethodNotAllowed(const char* allow) {
    HttpReply reply = HttpReply::Text(405, "method not allowed");
    reply.headers.emplace_back("Allow", allow);
    return reply;
}

bool IsGet(const HttpRequest& request) {
    return request.method == "GET" || request.method == "HEAD";
}

// A Host header field that can go back into a URI as it is: a name or an address, a port.
bool PlainHost(const std::string& host) {
    if (host.empty() || host.size() > 255)
        return false;
    // Lets through forms such as "myhost:8080" and "[fe80::1]:8080". A slash, a space, an "@" or a
    // quote makes the whole field unusable, and BaseUrl then takes the fallback.
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':' || c == '[' ||
                        c == ']' || c == '%';
        if (!ok)
            return false;
    }
    return true;
}

// A job's UUID as the server writes them: 36 characters of hex digits and dashes.
bool PlainUuid(std::string_view text) {
    if (text.size() != 36)
        return false;
    // Upper-case hex digits do not match; Handle answers such an id with 404 without asking the
    // service.
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-'))
            return false;
    }
    return true;
}

}  // namespace

EsclRoutes::EsclRoutes(ScannerService& service, std::string scheme, std::string fallbackHost)
    : service_(service), scheme_(std::move(scheme)), fallbackHost_(std::move(fallbackHost)) {}

// Clients get back the host they used themselves, so the links work under whichever name or
// address they reached the server by.
std::string EsclRoutes::BaseUrl(const HttpRequest& request) const {
    return scheme_ + "://" + (PlainHost(request.host) ? request.host : fallbackHost_);
}

HttpReply EsclRoutes::Handle(const HttpRequest& request) {
    const std::string& path = request.path;
    if (path == "/eSCL/ScannerCapabilities") {
        if (!IsGet(request))
            return MethodNotAllowed("GET, HEAD");
        return HttpReply::Xml(
            CapabilitiesDocument(service_.description(), ServerAddress{BaseUrl(request)}));
    }
    if (path == "/eSCL/ScannerStatus") {
        if (!IsGet(request))
            return MethodNotAllowed("GET, HEAD");
        return HttpReply::Xml(StatusDocument(service_.State(), service_.Jobs()));
    }
    if (path == "/eSCL/ScanJobs") {
        if (request.method != "POST")
            return MethodNotAllowed("POST");
        return PostJob(request);
    }
    if (path.compare(0, kJobs.size(), kJobs) == 0) {
        std::string_view rest = std::string_view(path).substr(kJobs.size());
        const size_t slash = rest.find('/');
        // Without a further slash, find gives npos and substr takes all that is left.
        // "<uuid>/NextDocument" splits into the id and "NextDocument"; "<uuid>" and "<uuid>/" both
        // leave the resource empty and mean the job itself.
        const std::string_view uuid = rest.substr(0, slash);
        const std::string_view resource =
            slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (!PlainUuid(uuid))
            return HttpReply::Text(404, "no such job");
        const std::string id(uuid);
        if (resource.empty()) {
            if (request.method != "DELETE")
                return MethodNotAllowed("DELETE");
            if (!service_.Cancel(id))
                return HttpReply::Text(404, "no such job");
            return HttpReply::Text(200, "cancelled");
        }
        if (resource == "NextDocument") {
            // HEAD is refused here, unlike for the other documents, because NextDocument opens the
            // job's document for this one connection.
            if (request.method != "GET")
                return MethodNotAllowed("GET");
            return NextDocument(id);
        }
        if (resource == "ScanImageInfo") {
            if (!IsGet(request))
                return MethodNotAllowed("GET, HEAD");
            auto info = service_.ImageInfo(id);
            if (!info)
                return HttpReply::Text(404, "no such job");
            return HttpReply::Xml(ImageInfoDocument(info->first, info->second));
        }
        return HttpReply::Text(404, "no such resource");
    }
    if (path == "/") {
        if (!IsGet(request))
            return MethodNotAllowed("GET, HEAD");
        const ScannerDescription& scanner = service_.description();
        return HttpReply::Text(200, scanner.makeAndModel + " (s120-airscan): a network scanner " +
                                        "for eSCL clients at " + BaseUrl(request) +
                                        "/eSCL; state " + StateName(service_.State()));
    }
    return HttpReply::Text(404, "no such resource");
}

HttpReply EsclRoutes::PostJob(const HttpRequest& request) {
    JobRequest job;
    // Both steps report a bad request by throwing RequestRefusal, which carries the status and the
    // text for the client. No job has been created by then.
    try {
        job = DecideJob(ParseScanSettings(request.body), service_.description());
    } catch (const RequestRefusal& refusal) {
        return HttpReply::Text(refusal.status(), refusal.what());
    }
    const ScannerService::Created created = service_.CreateJob(job);
    // Whatever keeps the service from creating the job is answered as temporary: 503, with the
    // number of seconds after which to try again.
    if (created.kind != ScannerService::Created::Kind::Created) {
        HttpReply reply = HttpReply::Text(503, created.reason);
        reply.headers.emplace_back("Retry-After", std::to_string(created.retryAfterSeconds));
        return reply;
    }
    HttpReply reply;
    reply.status = 201;
    reply.headers.emplace_back("Location", BaseUrl(request) + ScannerService::JobUri(created.uuid));
    return reply;
}

// A client calls this until it gets 404, so that status is also the normal end of a job and not
// only a sign of an unknown id.
HttpReply EsclRoutes::NextDocument(const std::string& uuid) {
    ScannerService::Document document = service_.OpenDocument(uuid);
    switch (document.kind) {
        case ScannerService::Document::Kind::NotFound:
            return HttpReply::Text(404, "no further document");
        case ScannerService::Document::Kind::InUse:
            return HttpReply::Text(409, "the document is being fetched on another connection");
        case ScannerService::Document::Kind::Stream:
            break;
    }
    HttpReply reply;
    reply.contentType = document.mediaType;
    reply.stream = document.pipe;
    // The callback runs after this function has returned, so it holds the service's address and a
    // copy of the id, and no reference to the local names or to this object.
    ScannerService* service = &service_;
    reply.closed = [service, uuid](bool delivered) { service->DocumentClosed(uuid, delivered); };
    return reply;
}

}  // namespace s120airscan
