/*
 * Runs an HTTP server on libmicrohttpd and passes requests within its limits to the handler given
 * to Start. The library calls Accept for a new client, then Handle several times per request: for
 * the header, for each piece of body, and a last time with none, when the handler runs and its
 * reply is queued. A reply with a stream is pulled by ReadDocument, and Completed frees the
 * per-request state and reports the outcome. Start fills in the server's fields before it starts
 * the daemon, because the callbacks read them from other threads.
 */
#include "http_server.h"

#include <microhttpd.h>
#include <poll.h>

#include <cstring>

namespace s120airscan {

HttpReply HttpReply::Text(int status, const std::string& text) {
    HttpReply reply;
    reply.status = status;
    reply.contentType = "text/plain; charset=utf-8";
    reply.body = text + "\n";
    return reply;
}

HttpReply HttpReply::Xml(const std::string& xml) {
    HttpReply reply;
    reply.contentType = "text/xml";
    reply.body = xml;
    return reply;
}

// What the server keeps of one request between libmicrohttpd's calls.
struct HttpServer::Connection {
    HttpServer* server = nullptr;
    MHD_Connection* connection = nullptr;
    HttpRequest request;
    bool refused = false;  // a reply was queued before the body was read
    // A document being sent.
    std::shared_ptr<DocumentPipe> stream;
    std::function<void(bool)> closed;
    bool ended = false;  // the document's end was handed to the library

    static MHD_Result Accept(void* cls, const sockaddr* address, socklen_t);
    static MHD_Result Handle(void* cls, MHD_Connection* connection, const char* url,
                             const char* method, const char* version, const char* upload,
                             size_t* uploadSize, void** state);
    static void Completed(void* cls, MHD_Connection* connection, void** state,
                          MHD_RequestTerminationCode code);
    static ssize_t ReadDocument(void* cls, uint64_t position, char* buffer, size_t max);

    // Whether the client has closed its side or the connection failed.
    bool ClientGone() const;
};

namespace {

// The body must be copied: callers pass replies that are destroyed when Handle returns, while the
// library sends the bytes later.
MHD_Result Queue(MHD_Connection* connection, const HttpReply& reply) {
    MHD_Response* response = MHD_create_response_from_buffer(
        reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    if (!reply.contentType.empty())
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.c_str());
    for (const auto& [name, value] : reply.headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
    // Only this function's reference is dropped; the library keeps a queued response alive until
    // it is done with it.
    MHD_destroy_response(response);
    return queued;
}

// Called for each header field in turn; MHD_YES asks for the next one, MHD_NO would end the count
// early.
MHD_Result CountField(void* cls, MHD_ValueKind, const char*, const char*) {
    ++*static_cast<unsigned*>(cls);
    return MHD_YES;
}

}  // namespace

bool HttpServer::Connection::ClientGone() const {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (!info)
        return true;
    pollfd watch{info->connect_fd, POLLRDHUP, 0};
    // The timeout of 0 makes this a glance, not a wait. A failed poll, an interrupted one for
    // instance, says nothing about the client, so it counts as still present.
    if (poll(&watch, 1, 0) < 0)
        return false;
    return (watch.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

MHD_Result HttpServer::Connection::Accept(void* cls, const sockaddr* address, socklen_t) {
    auto* server = static_cast<HttpServer*>(cls);
    return server->allow_.Admits(address) ? MHD_YES : MHD_NO;
}

// The position is ignored because the pipe is read strictly forwards. Blocking here holds up only
// this connection's thread, and it is done in place of returning 0, which would have the library
// ask again in a busy loop.
ssize_t HttpServer::Connection::ReadDocument(void* cls, uint64_t, char* buffer, size_t max) {
    auto* self = static_cast<Connection*>(cls);
    // Waits for the scan in short steps, so that a client that went away or a server that
    // stops is noticed while no lines come (during the scanner's calibration, say).
    for (;;) {
        size_t got = 0;
        switch (self->stream->Read(buffer, max, got, std::chrono::milliseconds(200))) {
            case DocumentPipe::ReadResult::Data:
                return static_cast<ssize_t>(got);
            case DocumentPipe::ReadResult::End:
                // Completed needs this to tell a finished document from one cut short.
                self->ended = true;
                return MHD_CONTENT_READER_END_OF_STREAM;
            case DocumentPipe::ReadResult::Aborted:
                return MHD_CONTENT_READER_END_WITH_ERROR;
            case DocumentPipe::ReadResult::Wait:
                // Looked at only when a step brought nothing, so either condition is noticed after
                // about 200 ms of waiting.
                if (self->server->stopping_.load() || self->ClientGone())
                    return MHD_CONTENT_READER_END_WITH_ERROR;
                break;
        }
    }
}

// A Connection belongs to one request, not to one socket: a null state marks the first call for a
// request, including a later one on a kept-alive connection. Returning MHD_YES without a queued
// reply asks the library to carry on; MHD_NO makes it close the connection.
MHD_Result HttpServer::Connection::Handle(void* cls, MHD_Connection* connection, const char* url,
                                          const char* method, const char*, const char* upload,
                                          size_t* uploadSize, void** state) {
    auto* server = static_cast<HttpServer*>(cls);
    auto* self = static_cast<Connection*>(*state);
    if (!self) {
        // The header is complete: check it before any body is read.
        self = new Connection;
        // The state is stored before anything can be refused, since Completed finds and frees the
        // object only through it.
        self->server = server;
        self->connection = connection;
        *state = self;
        self->request.method = method;
        self->request.path = url;
        if (const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host"))
            self->request.host = host;
        unsigned fields = 0;
        MHD_get_connection_values(connection, MHD_HEADER_KIND, &CountField, &fields);
        if (fields > server->limits_.maxHeaderFields) {
            self->refused = true;
            return Queue(connection, HttpReply::Text(400, "too many header fields"));
        }
        // By default a length of 65536 passes and 65537 is refused. A chunked request has no such
        // field and is measured piece by piece further down.
        if (const char* length =
                MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length")) {
            const unsigned long long bytes = std::strtoull(length, nullptr, 10);
            if (bytes > server->limits_.maxBodyBytes) {
                self->refused = true;
                return Queue(connection, HttpReply::Text(413, "the request body is too long"));
            }
        }
        return MHD_YES;
    }
    if (self->refused) {
        *uploadSize = 0;  // the reply is on its way; the rest of the body is discarded
        return MHD_YES;
    }
    if (*uploadSize > 0) {
        // Tested before appending, so the stored body cannot outgrow the limit: with 65000 bytes
        // held and a limit of 65536, a piece of 536 still fits and one of 537 does not.
        if (self->request.body.size() + *uploadSize > server->limits_.maxBodyBytes) {
            *uploadSize = 0;
            self->refused = true;
            return Queue(connection, HttpReply::Text(413, "the request body is too long"));
        }
        self->request.body.append(upload, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }

    // Reached once no upload data is left, so the handler sees the whole body. It runs on the
    // connection's thread, so several connections may be in the handler at once.
    HttpReply reply = server->handler_(self->request);
    if (!reply.stream)
        return Queue(connection, reply);
    // Kept in the request's state before the response is made, so that Completed abandons the pipe
    // and calls closed even when creating or queuing the response fails.
    self->stream = reply.stream;
    self->closed = std::move(reply.closed);
    // The unknown size leads to chunked transfer. No free callback is passed for self, because
    // Completed deletes it.
    MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 32 * 1024,
                                                               &ReadDocument, self, nullptr);
    if (!response)
        return MHD_NO;
    if (!reply.contentType.empty())
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.c_str());
    for (const auto& [name, value] : reply.headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
    MHD_destroy_response(response);
    return queued;
}

// The only place where a Connection is freed. A document counts as delivered only if ReadDocument
// reached the pipe's end and the library then finished the request without an error; either alone
// is not enough.
void HttpServer::Connection::Completed(void*, MHD_Connection*, void** state,
                                       MHD_RequestTerminationCode code) {
    auto* self = static_cast<Connection*>(*state);
    if (!self)
        return;
    *state = nullptr;
    if (self->stream) {
        const bool delivered = self->ended && code == MHD_REQUEST_TERMINATED_COMPLETED_OK;
        if (!delivered)
            self->stream->Abandon();
        if (self->closed)
            self->closed(delivered);
    }
    delete self;
}

std::unique_ptr<HttpServer> HttpServer::Start(const ListenAddress& address,
                                              const HttpLimits& limits, AllowList allow,
                                              std::optional<TlsCredentials> tls,
                                              HttpHandler handler, std::string* error) {
    std::unique_ptr<HttpServer> server(new HttpServer);
    server->limits_ = limits;
    server->allow_ = std::move(allow);
    server->tls_ = std::move(tls);
    server->handler_ = std::move(handler);

    // A thread per connection is what allows ReadDocument to block; MHD_USE_POLL avoids select's
    // limit on descriptor numbers.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION |
                     MHD_USE_POLL | MHD_USE_ERROR_LOG;
    if (address.ipv6)
        flags |= MHD_USE_IPv6;
    if (server->tls_)
        flags |= MHD_USE_TLS;
    // The socket is bound to the structure as it stands, port included, so address.port must agree
    // with it.
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_SOCK_ADDR, 0, const_cast<sockaddr_storage*>(&address.address)},
        {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(limits.maxConnections), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(limits.idleSeconds), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(limits.connectionMemoryBytes),
         nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Connection::Completed), nullptr},
        {MHD_OPTION_LISTENING_ADDRESS_REUSE, 1, nullptr},
    };
    if (limits.maxConnectionsPerClient > 0) {
        options.push_back({MHD_OPTION_PER_IP_CONNECTION_LIMIT,
                           static_cast<intptr_t>(limits.maxConnectionsPerClient), nullptr});
    }
    // The PEM strings belong to the server object, so these pointers outlive the daemon.
    if (server->tls_) {
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0,
                           const_cast<char*>(server->tls_->certificatePem.c_str())});
        options.push_back(
            {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(server->tls_->keyPem.c_str())});
    }
    // The library is given no count and reads up to this entry, so further options must be added
    // before it.
    options.push_back({MHD_OPTION_END, 0, nullptr});

    server->daemon_ = MHD_start_daemon(flags, address.port, &Connection::Accept, server.get(),
                                       &Connection::Handle, server.get(), MHD_OPTION_ARRAY,
                                       options.data(), MHD_OPTION_END);
    if (!server->daemon_) {
        *error = "cannot serve on " + address.Text() + (server->tls_ ? " with TLS" : "") +
                 " (address in use, not this host's, or the key and certificate refused)";
        return nullptr;
    }
    server->port_ = address.port;
    if (const MHD_DaemonInfo* info =
            MHD_get_daemon_info(server->daemon_, MHD_DAEMON_INFO_BIND_PORT))
        server->port_ = info->port;
    return server;
}

// The flag is set first because MHD_stop_daemon waits for the connection threads: one waiting in
// ReadDocument for scan lines sees it at its next step and ends. daemon_ is null when Start
// failed.
HttpServer::~HttpServer() {
    stopping_.store(true);
    if (daemon_)
        MHD_stop_daemon(daemon_);
}

}  // namespace s120airscan
