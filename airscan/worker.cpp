/*
 * Serves one scanner over HTTP or HTTPS until a stop signal arrives or the service fails.
 * ChooseDevice first settles the device through environment variables, because the driver reads
 * them when it is loaded. RunWorker then loads the driver, opens and starts the service, starts
 * the HTTP server whose handler passes requests to the routes, and announces the port that the
 * server reports. Each stage uses the ones before it, so they are taken down in the opposite
 * order.
 */
#include "worker.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "device_choice.h"
#include "dns_sd_announcer.h"
#include "driver_library.h"
#include "escl_routes.h"
#include "escl_xml.h"
#include "http_server.h"
#include "job_request.h"
#include "scanner_service.h"
#include "settings_error.h"
#include "usb_scanners.h"

namespace s120airscan {

namespace {

// ok tells whether the file could be opened. An empty file therefore gives true and an empty
// string, while a file that cannot be opened gives false and an empty string.
std::string ReadFile(const std::string& path, bool* ok) {
    std::ifstream in(path, std::ios::binary);
    *ok = static_cast<bool>(in);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string HostName() {
    // The zeroed buffer and the byte held back keep the name terminated even if gethostname cuts
    // it short.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "localhost";
    return name;
}

// What names this host for device UUIDs that the device itself cannot give.
std::string MachineName() {
    bool ok = false;
    std::string id = ReadFile("/etc/machine-id", &ok);
    // The file normally ends with a newline, which must not get into the UUID seed. If nothing is
    // left, the host name stands in.
    while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
        id.pop_back();
    return ok && !id.empty() ? id : HostName();
}

// The interface that carries `address`: loopback for loopback, the one holding a given
// address, none (all) for the wildcard address.
int InterfaceOf(const ListenAddress& address) {
    if (address.Loopback())
        return static_cast<int>(if_nametoindex("lo"));
    ifaddrs* list = nullptr;
    // Without a list of interfaces the answer is 0, the same as for the wildcard address.
    if (getifaddrs(&list) != 0)
        return 0;
    int index = 0;
    for (ifaddrs* entry = list; entry && index == 0; entry = entry->ifa_next) {
        // An interface may have no address at all, so the pointer is tested before its family is
        // read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != address.address.ss_family)
            continue;
        // An allow list with a single entry serves as the comparison between the address given as
        // text and the binary one of the interface.
        AllowList only;
        only.Add(address.host);
        // The wildcard hosts are left out so that the index stays 0 for them. The loop ends at the
        // first interface with an index other than 0.
        if (only.Admits(entry->ifa_addr) && address.host != "0.0.0.0" && address.host != "::")
            index = static_cast<int>(if_nametoindex(entry->ifa_name));
    }
    freeifaddrs(list);
    return index;
}

// Joins with commas and no spaces: "image/jpeg" and "application/pdf" become
// "image/jpeg,application/pdf". An empty list gives an empty string.
std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ",") + item;
    return text;
}

// serial stays empty when the scanner reports none. uuidSeed is the text from which the scanner's
// UUID is to come, so it should be the same at each start for the same device.
struct Device {
    bool virtualScanner = false;
    std::string serial;
    std::string uuidSeed;
};

// Sets the driver's environment for the worker's device; false with a message when it cannot.
bool ChooseDevice(const ServerOptions& options, Device& device) {
    if (options.worker == "sim") {
        try {
            // A choice can fail in two ways, by a resolution that is not ok or by a SettingsError,
            // and both end in a message and false. A scene is appended to the device name, as in
            // "sim:page.ppm".
            const s120client::DeviceResolution resolution =
                s120client::ApplyDeviceChoice(s120client::ParseDeviceName(
                    options.simScene.empty() ? "sim" : "sim:" + options.simScene));
            if (!resolution.ok()) {
                std::fprintf(stderr, "s120-airscan: %s\n", resolution.message.c_str());
                return false;
            }
        } catch (const s120client::SettingsError& error) {
            std::fprintf(stderr, "s120-airscan: %s\n", error.what());
            return false;
        }
        // The virtual scanner is no device that other programs share: it gets a lock of its
        // own, so that scanning it never keeps anyone from a real scanner.
        if (!std::getenv("S120_LOCK_NAME")) {
            // The port keeps virtual scanners on different ports apart: port 8081 gives
            // "s120-airscan-virtual-8081". A name already set in the environment is kept.
            const std::string lock = "s120-airscan-virtual-" + std::to_string(options.listen.port);
            setenv("S120_LOCK_NAME", lock.c_str(), 1);
        }
        device.virtualScanner = true;
        // The port is part of the seed too, so two virtual scanners on one machine differ, and
        // moving one to another port changes its seed.
        device.uuidSeed = "virtual:" + MachineName() + ":" + std::to_string(options.listen.port);
        return true;
    }
    // Variables inherited from the parent process could otherwise point the driver at another
    // device, such as the virtual scanner.
    unsetenv(s120client::kDeviceVariable);
    unsetenv(s120client::kSceneVariable);
    std::string error;
    const std::vector<s120client::UsbScanner> scanners = s120client::FindUsbScanners(true, &error);
    if (scanners.empty()) {
        std::fprintf(stderr, "s120-airscan: no scanner attached%s%s\n", error.empty() ? "" : ": ",
                     error.c_str());
        return false;
    }
    // The first scanner in the list is the one the driver opens; the supervisor reports the others
    // as not served.
    const s120client::UsbScanner& first = scanners.front();
    device.serial = first.serial.value_or("");
    // With a serial number the seed is "usb:MODEL:SERIAL" and stays the same on any machine.
    // Without one it is "usb:MODEL:MACHINE:BUS", so it changes when the scanner moves to another
    // machine or bus.
    device.uuidSeed =
        "usb:" + first.model + ":" +
        (first.serial ? *first.serial : MachineName() + ":" + std::to_string(first.bus));
    return true;
}

}  // namespace

int RunWorker(const ServerOptions& options) {
    Device device;
    if (!ChooseDevice(options, device))
        return 1;
    std::string error;
    // This must come after ChooseDevice, since later changes to the environment would not reach
    // the driver. The library is declared before the service, so on an early return it is
    // destroyed after the service that uses its functions.
    std::unique_ptr<s120client::DriverLibrary> library = s120client::DriverLibrary::Load(&error);
    if (!library) {
        std::fprintf(stderr, "s120-airscan: %s\n", error.c_str());
        return 1;
    }

    ServiceOptions serviceOptions;
    serviceOptions.jobTimeout = std::chrono::seconds(options.jobTimeoutSeconds);
    auto service = std::make_unique<ScannerService>(library->api(), serviceOptions);
    AbilityInfo ability{};
    AbilityInfoEx abilityEx{};
    s120client::Outcome opened = service->Open(device.virtualScanner, ability, abilityEx);
    if (!opened.ok()) {
        std::fprintf(stderr, "s120-airscan: %s\n", opened.message.c_str());
        return 1;
    }
    ScannerDescription description =
        DescribeScanner(ability, abilityEx, device.serial, device.uuidSeed);
    description.mediaTypes = options.mediaTypes;
    // The service is started before the server exists, so no request can reach it earlier.
    service->Start(description);

    // An empty value means plain HTTP; the scheme, the server and the announcement all go by it.
    std::optional<TlsCredentials> tls;
    if (!options.tlsCertificate.empty()) {
        bool certificateRead = false, keyRead = false;
        TlsCredentials credentials;
        credentials.certificatePem = ReadFile(options.tlsCertificate, &certificateRead);
        credentials.keyPem = ReadFile(options.tlsKey, &keyRead);
        if (!certificateRead || !keyRead) {
            // If neither file can be read, the message names the certificate.
            std::fprintf(stderr, "s120-airscan: cannot read %s\n",
                         (certificateRead ? options.tlsKey : options.tlsCertificate).c_str());
            return 1;
        }
        tls = std::move(credentials);
    }
    const std::string scheme = tls ? "https" : "http";
    HttpLimits limits;
    limits.maxBodyBytes = kMaxScanSettingsBytes;
    limits.maxConnections = static_cast<unsigned>(options.maxConnections);
    limits.idleSeconds = static_cast<unsigned>(options.idleSeconds);
    // The handler below holds a reference to routes, which in turn is built on the service. Both
    // must outlive the server.
    EsclRoutes routes(*service, scheme, options.listen.Text());
    std::unique_ptr<HttpServer> server = HttpServer::Start(
        options.listen, limits, options.allow, tls,
        [&routes](const HttpRequest& request) { return routes.Handle(request); }, &error);
    if (!server) {
        std::fprintf(stderr, "s120-airscan: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "s120-airscan: serving %s%s at %s://%s/eSCL\n",
                 description.makeAndModel.c_str(), device.virtualScanner ? " (virtual)" : "",
                 scheme.c_str(), options.listen.WithPort(server->port()).Text().c_str());

    // The announcement comes after the server start because it needs the real port, and clients
    // may connect as soon as they see it.
    std::unique_ptr<DnsSdAnnouncer> announcer;
    if (options.announce) {
        Announcement announcement;
        const std::string host = HostName();
        announcement.name =
            !options.name.empty()
                ? options.name
                : description.model + (device.virtualScanner ? " (virtual)" : "") + " on " + host;
        announcement.tls = tls.has_value();
        announcement.port = server->port();
        announcement.interfaceIndex = InterfaceOf(options.listen);
        const std::string admin =
            scheme + "://" + host + ".local:" + std::to_string(server->port()) + "/";
        // These are the DNS-SD TXT entries of an eSCL scanner. rs is the path under which the
        // service is reached and matches the address printed above; pdl lists the same media types
        // as the description given to the service.
        announcement.txt = {"txtvers=1",
                            "ty=" + description.makeAndModel,
                            "note=",
                            "adminurl=" + admin,
                            "representation=",
                            "rs=eSCL",
                            std::string("vers=") + kEsclVersion,
                            "pdl=" + Joined(description.mediaTypes),
                            "cs=color,grayscale,binary",
                            "is=platen",
                            "duplex=F",
                            "uuid=" + description.uuid};
        // The result is not tested: the scanner is served either way, and resetting an empty
        // pointer later does nothing.
        announcer = DnsSdAnnouncer::Start(std::move(announcement));
    } else {
        std::fprintf(stderr, "s120-airscan: not announced (--no-announce)\n");
    }

    // The signals were blocked before any thread started; they are taken here.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    int status = 0;
    for (;;) {
        timespec second{1, 0};
        // The wait ends after a second without a signal, so that a failed service is noticed soon.
        // A stop signal leaves the status at 0; a failure gives 1, which the supervisor logs
        // before it starts the worker again.
        const int signal = sigtimedwait(&stops, nullptr, &second);
        if (signal > 0)
            break;
        if (service->Failed()) {
            status = 1;
            break;
        }
    }
    // Connections first (a document in transfer ends and cancels its scan), then the scanner.
    announcer.reset();
    // The server goes while routes and service still exist, since its handler uses both.
    server.reset();
    service->Shutdown();
    // Destroyed here, before the library whose functions it was given.
    service.reset();
    return status;
}

}  // namespace s120airscan
