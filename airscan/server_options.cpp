/*
 * Reads the command line into ServerOptions, and writes such options back as arguments for a
 * worker process that serves one device. ParseServerOptions lets CLI11 fill local variables and
 * the options, then checks what a single option cannot show, such as pairs that belong together.
 * Its result holds options only when every check has passed; otherwise it holds a message and an
 * exit status. WorkerArguments is the reverse path: what it writes is read by the same parser in
 * the worker, so an option added to one usually needs a place in the other.
 */
#include "server_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>

namespace s120airscan {

ParsedOptions ParseServerOptions(int argc, char** argv) {
    ParsedOptions parsed;
    ServerOptions options;
    // The variables from here on hold raw input that needs checking or converting before it goes
    // into options. CLI11 writes to them during parse, and those whose option is not given keep
    // these defaults.
    std::string listen = kDefaultListen;
    std::optional<std::string> sim;
    bool noUsb = false, noAnnounce = false, version = false;

    CLI::App app(
        "Shares the attached S120 scanner (and, when asked, the virtual one) with driverless "
        "eSCL clients: macOS and iOS, Android (Mopria), Windows, Linux's sane-airscan. Each "
        "scanner has its own port, the first on --listen's, the next on the port after it; "
        "each serves /eSCL.",
        "s120-airscan");
    app.add_option("--listen", listen,
                   "ADDR:PORT to serve on; loopback unless given (" + std::string(kDefaultListen) +
                       "); 0.0.0.0:PORT or [::]:PORT shares on the network");
    app.add_option("--sim", sim, "Also serve the virtual scanner; an optional image for its glass")
        ->expected(0, 1);
    app.add_flag("--no-usb", noUsb, "Serve no USB scanner (only the virtual one)");
    app.add_option("--tls-cert", options.tlsCertificate, "PEM certificate: serve HTTPS");
    app.add_option("--tls-key", options.tlsKey, "PEM private key of the certificate");
    app.add_option("--allow", options.allowText,
                   "Admit only clients from this address or network (CIDR); repeatable");
    // Both ends of a Range are allowed, so 1 and 3600 pass, while 0 is a parse error and exits
    // with status 2.
    app.add_option("--job-timeout", options.jobTimeoutSeconds,
                   "Seconds a job waits for its client before it is cancelled")
        ->check(CLI::Range(1, 3600));
    app.add_option("--idle-timeout", options.idleSeconds, "Seconds an idle connection is kept open")
        ->check(CLI::Range(1, 3600));
    app.add_option("--max-connections", options.maxConnections,
                   "Connections served at once, per scanner")
        ->check(CLI::Range(1, 1024));
    std::string formats = "jpeg,png,pdf";
    app.add_option("--formats", formats,
                   "Document formats offered, in the order of preference: jpeg, png, pdf");
    app.add_option("--name", options.name, "Service name announced (default: MODEL on HOST)");
    app.add_flag("--no-announce", noAnnounce, "Do not announce through DNS-SD");
    app.add_flag("--version", version, "Print the version and exit");
    // The empty group keeps the option out of the help text.
    app.add_option("--worker", options.worker)->group("");  // internal

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        parsed.message = app.help();
        return parsed;
    } catch (const CLI::ParseError& error) {
        parsed.exitStatus = 2;
        parsed.message = std::string("s120-airscan: ") + error.what();
        return parsed;
    }
    // Tested before the checks below, so --version still answers beside a --listen that would be
    // refused. The exit status stays 0.
    if (version) {
        parsed.message = std::string("s120-airscan ") + S120_AIRSCAN_VERSION;
        return parsed;
    }
    // Returns a copy of parsed whose options are still empty, which tells the caller to exit.
    auto fail = [&](const std::string& text) {
        parsed.exitStatus = 2;
        parsed.message = "s120-airscan: " + text;
        return parsed;
    };
    std::optional<ListenAddress> address = ParseListenAddress(listen);
    if (!address)
        return fail("--listen " + listen + ": give ADDR:PORT, e.g. 127.0.0.1:8090 or [::]:8090");
    options.listen = *address;
    for (const std::string& entry : options.allowText) {
        if (!options.allow.Add(entry))
            return fail("--allow " + entry + ": give an address or a network such as 10.0.0.0/8");
    }
    // True when exactly one of the two is given; both or neither passes.
    if (options.tlsCertificate.empty() != options.tlsKey.empty())
        return fail("--tls-cert and --tls-key go together");
    // Walks the comma-separated names. For "jpeg,png", 8 characters long, start goes 0, 5, 9 and
    // the loop ends. The <= lets an empty last name through to the check, so "jpeg," and an empty
    // list are refused instead of passing unnoticed.
    for (size_t start = 0; start <= formats.size();) {
        size_t comma = formats.find(',', start);
        if (comma == std::string::npos)
            comma = formats.size();
        const std::string name = formats.substr(start, comma - start);
        start = comma + 1;
        const char* type = name == "jpeg" || name == "jpg" ? "image/jpeg"
                           : name == "png"                 ? "image/png"
                           : name == "pdf"                 ? "application/pdf"
                                                           : nullptr;
        if (!type)
            return fail("--formats: '" + name + "' is not jpeg, png or pdf");
        // Keeps the first mention only: "jpg,png,jpeg" gives image/jpeg, then image/png.
        if (std::find(options.mediaTypes.begin(), options.mediaTypes.end(), type) ==
            options.mediaTypes.end())
            options.mediaTypes.push_back(type);
    }
    options.usb = !noUsb;
    options.announce = !noAnnounce;
    if (sim) {
        options.sim = true;
        options.simScene = *sim;
    }
    // A worker is told its device by --worker, so this applies only to a process started without
    // it.
    if (options.worker.empty() && !options.usb && !options.sim)
        return fail("--no-usb without --sim leaves nothing to serve");
    if (!options.worker.empty() && options.worker != "usb" && options.worker != "sim")
        return fail("--worker takes usb or sim");
    parsed.options = options;
    return parsed;
}

std::vector<std::string> WorkerArguments(const ServerOptions& options, const std::string& device,
                                         const ListenAddress& listen) {
    // The worker listens on the address passed in, not on options.listen, since each scanner has
    // its own port.
    std::vector<std::string> args = {"--worker", device, "--listen", listen.Text()};
    // --sim is passed only to carry the image; without one, --worker sim is enough to choose the
    // device.
    if (device == "sim" && !options.simScene.empty())
        args.insert(args.end(), {"--sim", options.simScene});
    if (!options.tlsCertificate.empty())
        args.insert(args.end(),
                    {"--tls-cert", options.tlsCertificate, "--tls-key", options.tlsKey});
    // The entries are passed on as they were typed, because AllowList has no way to give its
    // networks back as text.
    for (const std::string& entry : options.allowText)
        args.insert(args.end(), {"--allow", entry});
    args.insert(args.end(), {"--job-timeout", std::to_string(options.jobTimeoutSeconds),
                             "--idle-timeout", std::to_string(options.idleSeconds),
                             "--max-connections", std::to_string(options.maxConnections)});
    if (!options.name.empty())
        args.insert(args.end(), {"--name", options.name});
    std::string formats;
    // Turns the media types back into the names --formats takes, in the same order: image/png and
    // application/pdf become "png,pdf". Any type but the first two is written as pdf, which holds
    // for the three the parser stores. The list must not be empty, as the worker would refuse an
    // empty --formats; a successful parse leaves at least one entry.
    for (const std::string& type : options.mediaTypes) {
        formats += formats.empty() ? "" : ",";
        formats += type == "image/jpeg" ? "jpeg" : type == "image/png" ? "png" : "pdf";
    }
    args.insert(args.end(), {"--formats", formats});
    if (!options.announce)
        args.push_back("--no-announce");
    return args;
}

}  // namespace s120airscan
