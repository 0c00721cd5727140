// HTTP/1.1 through libmicrohttpd: keep-alive, chunked transfer of documents whose length is not
// known in advance, optional TLS (GnuTLS inside the library). The server's bounds are the
// library's own where it has them: connections in all and per client address, the memory of a
// connection (which bounds the request line and header fields), the idle time of a connection;
// and here: the number of header fields and the length of a request body. Clients outside the
// allow-list are turned away before a byte is read. One thread per connection, so that a
// document's transfer may wait for scan lines without holding up anyone else.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "document_pipe.h"
#include "network_address.h"

struct MHD_Daemon;

namespace s120airscan {

struct HttpRequest {
    std::string method;  // "GET", "POST", …
    std::string path;    // without the query
    std::string host;    // the Host header field, empty when absent
    std::string body;
};

struct HttpReply {
    int status = 200;
    std::string contentType;  // empty: no body
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // A document sent as it arrives (chunked): `stream` instead of `body`. `closed` is called
    // once the transfer is over, with whether the client received the whole document.
    std::shared_ptr<DocumentPipe> stream;
    std::function<void(bool delivered)> closed;

    static HttpReply Text(int status, const std::string& text);
    static HttpReply Xml(const std::string& xml);
};

using HttpHandler = std::function<HttpReply(const HttpRequest&)>;

struct HttpLimits {
    size_t maxBodyBytes = 64 * 1024;
    unsigned maxHeaderFields = 64;
    size_t connectionMemoryBytes = 32 * 1024;  // request line and header fields fit in it
    unsigned maxConnections = 64;
    unsigned maxConnectionsPerClient = 0;  // 0: only the total bound
    unsigned idleSeconds = 30;
};

struct TlsCredentials {
    std::string certificatePem;
    std::string keyPem;
};

class HttpServer {
  public:
    // Null with `error` set when the address cannot be bound or the credentials are refused.
    static std::unique_ptr<HttpServer> Start(const ListenAddress& address, const HttpLimits& limits,
                                             AllowList allow, std::optional<TlsCredentials> tls,
                                             HttpHandler handler, std::string* error);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // The port bound (the one asked for, or the one chosen for port 0).
    uint16_t port() const { return port_; }

    struct Connection;

  private:
    HttpServer() = default;

    MHD_Daemon* daemon_ = nullptr;
    uint16_t port_ = 0;
    HttpLimits limits_;
    AllowList allow_;
    std::optional<TlsCredentials> tls_;
    HttpHandler handler_;
    std::atomic<bool> stopping_{false};

    friend struct Connection;
};

}  // namespace s120airscan
