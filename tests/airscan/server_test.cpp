// s120-airscan as clients meet it, over loopback with the virtual scanner: every endpoint with
// its XML checked against the capabilities, documents in each format, busy and refused jobs,
// 50 clients polling during a scan, clients that vanish at every phase of a job, malformed
// requests, the allow-list and TLS. After the faults the scanner still scans and the worker
// holds no more descriptors or memory than before them.
#include <gtest/gtest.h>
#include <httplib.h>
#include <png.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <pugixml.hpp>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "airscan_process.h"
#include "escl_xml.h"

namespace s120airscan::test {
namespace {

// The region is in 1/300 inch whatever the resolution, so the default 64 by 64 at 75 dpi is a
// picture of 16 by 16 pixels.
std::string Settings(const std::string& mode, int dpi, const std::string& format, int width = 64,
                     int height = 64, int x = 0, int y = 0) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<scan:ScanSettings xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\" "
           "xmlns:pwg=\"http://www.pwg.org/schemas/2010/12/sm\"><pwg:Version>2.0</pwg:Version>"
           "<pwg:ScanRegions><pwg:ScanRegion><pwg:ContentRegionUnits>escl:"
           "ThreeHundredthsOfInches</pwg:ContentRegionUnits><pwg:XOffset>" +
           std::to_string(x) + "</pwg:XOffset><pwg:YOffset>" + std::to_string(y) +
           "</pwg:YOffset><pwg:Width>" + std::to_string(width) + "</pwg:Width><pwg:Height>" +
           std::to_string(height) + "</pwg:Height></pwg:ScanRegion></pwg:ScanRegions>" +
           "<pwg:InputSource>Platen</pwg:InputSource><scan:ColorMode>" + mode +
           "</scan:ColorMode><scan:XResolution>" + std::to_string(dpi) +
           "</scan:XResolution><pwg:DocumentFormat>" + format +
           "</pwg:DocumentFormat></scan:ScanSettings>";
}

// Gives the texts of the matching elements in document order. XML that does not parse gives an
// empty list, which a caller sees as a missing element.
std::vector<std::string> Texts(const std::string& xml, const char* local) {
    pugi::xml_document document;
    std::vector<std::string> out;
    if (!ParseRequestXml(xml, document).empty())
        return out;
    for (pugi::xpath_node node : document.select_nodes("//*")) {
        if (IsEsclElement(node.node(), local))
            out.push_back(TrimmedText(node.node()));
    }
    return out;
}

// In a status document the newest job comes first, so this reads the newest job's value. A missing
// element and an empty one both give "".
std::string First(const std::string& xml, const char* local) {
    const std::vector<std::string> all = Texts(xml, local);
    return all.empty() ? "" : all.front();
}

// The width and height of a PNG document.
std::pair<uint32_t, uint32_t> PngSize(const std::string& data) {
    // Reads only the header. The picture is never decoded, so a right size does not show that the
    // data behind it is complete.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size()))
        return {0, 0};
    // Needed because no finish_read follows to release what the begin call allocated. Width and
    // height stay in the struct and can still be read.
    png_image_free(&image);
    return {image.width, image.height};
}

// Holds one worker process per test and the port it listens on. Tests that need a special start
// fill process_ and port_ themselves; TearDown then stops that worker in the same way.
class Server : public ::testing::Test {
  protected:
    // The port has to be known before a client can ask for the state, and Idle is awaited so that
    // a test's first job does not meet a scanner that is still starting. The worker's stderr goes
    // into the message when either fails.
    void Start(std::vector<std::string> more = {}, std::map<std::string, std::string> env = {}) {
        process_ = std::make_unique<AirscanProcess>(VirtualWorkerArgs(std::move(more)), env);
        port_ = process_->WaitForPort();
        ASSERT_GT(port_, 0) << process_->Stderr();
        ASSERT_TRUE(WaitForState("Idle")) << process_->Stderr();
    }

    // The worker ends cleanly at SIGTERM: its scanner parked, no leak (the sanitizer builds
    // report leaks in the exit status).
    void TearDown() override {
        // Empty when a test was skipped before it started a worker.
        if (process_) {
            const int status = process_->Stop();
            EXPECT_EQ(status, 0) << process_->Stderr();
        }
    }

    // The worker's memory after a run, against before it. The sanitizers hold freed memory
    // back, so there only the leak check at the worker's exit counts.
    static void ExpectMemoryBack(pid_t worker, long before) {
#if !S120_AIRSCAN_SANITIZED
        // Allows 16 MiB of growth, as an allocator does not hand every freed page back at once.
        EXPECT_LT(AirscanProcess::ResidentKb(worker) - before, 16 * 1024);
#else
        (void)worker;
        (void)before;
#endif
    }

    // Makes a new client for the current port_, so call it again after a restart. The long read
    // time-out leaves room for a document that has to wait for the scan.
    std::unique_ptr<httplib::Client> Client() {
        auto client = std::make_unique<httplib::Client>("127.0.0.1", port_);
        client->set_read_timeout(60, 0);
        client->set_connection_timeout(10, 0);
        return client;
    }

    // Polls up to 600 times, 100 ms apart, so about a minute. A request that fails counts as not
    // there yet and is simply repeated.
    bool WaitForState(const std::string& state) {
        auto client = Client();
        for (int i = 0; i < 600; ++i) {
            auto reply = client->Get("/eSCL/ScannerStatus");
            if (reply && reply->status == 200 && First(reply->body, "State") == state)
                return true;
            usleep(100 * 1000);
        }
        return false;
    }

    // Posts a job; its path ("/eSCL/ScanJobs/<uuid>"), or "" with the status in `status`.
    std::string Post(const std::string& body, int* status = nullptr) {
        auto reply = Client()->Post("/eSCL/ScanJobs", body, "text/xml");
        // -1 stands for no HTTP answer at all, which keeps it apart from a refusal by the server.
        if (status)
            *status = reply ? reply->status : -1;
        if (!reply || reply->status != 201)
            return "";
        const std::string location = reply->get_header_value("Location");
        // Cuts off whatever precedes the path, so an absolute Location works as well as a relative
        // one.
        const size_t path = location.find("/eSCL/");
        return path == std::string::npos ? "" : location.substr(path);
    }

    // Scans one small job to the end; true when its document came and the next fetch is 404.
    // A scanner still parking after the previous job answers 503 with Retry-After; the job is
    // posted again then, as a client does, a bounded number of times.
    bool ScanSmallJob() {
        std::string job;
        for (int attempt = 0; attempt < 5 && job.empty(); ++attempt) {
            int status = 0;
            job = Post(Settings("Grayscale8", 75, "image/png"), &status);
            // Only 503 is worth another try. After a 201 the job is set, and after another refusal
            // it stays empty and the scan counts as failed.
            if (status != 503)
                break;
            if (job.empty())
                sleep(1);
        }
        if (job.empty())
            return false;
        auto client = Client();
        auto document = client->Get(job + "/NextDocument");
        auto after = client->Get(job + "/NextDocument");
        // The default 64 units at 75 dpi are 64 * 75 / 300 = 16 pixels. The 404 on the second
        // fetch tells the client that this one page was all.
        return document && document->status == 200 && PngSize(document->body).first == 16 &&
               after && after->status == 404;
    }

    std::unique_ptr<AirscanProcess> process_;
    int port_ = 0;
};

TEST_F(Server, EveryEndpointAnswersAsTheCapabilitiesPromise) {
    Start();
    auto client = Client();
    auto caps = client->Get("/eSCL/ScannerCapabilities");
    ASSERT_TRUE(caps);
    EXPECT_EQ(caps->status, 200);
    EXPECT_EQ(caps->get_header_value("Content-Type"), "text/xml");
    EXPECT_EQ(First(caps->body, "Version"), "2.63");
    EXPECT_NE(First(caps->body, "MakeAndModel").find("ZN0700"), std::string::npos);
    // Kept for the comparison with a second worker at the end of the test.
    const std::string uuid = First(caps->body, "UUID");
    EXPECT_EQ(uuid.size(), 36u);
    const std::vector<std::string> modes = Texts(caps->body, "ColorMode");
    const std::vector<std::string> formats = Texts(caps->body, "DocumentFormatExt");
    const std::vector<std::string> dpis = Texts(caps->body, "XResolution");
    const int maxWidth = std::atoi(First(caps->body, "MaxWidth").c_str());
    const int maxHeight = std::atoi(First(caps->body, "MaxHeight").c_str());
    EXPECT_GT(maxWidth, 2000);
    EXPECT_GT(maxHeight, 3000);
    EXPECT_EQ(First(caps->body, "MaxScanRegions"), "1");
    EXPECT_EQ(Texts(caps->body, "Intent"),
              (std::vector<std::string>{"Document", "TextAndGraphic", "Photo", "Preview"}));

    // A document in each format offered, at a resolution and colour mode the capabilities list.
    struct Case {
        const char* mode;
        int dpi;
        const char* format;
        // The bytes a document of this format starts with; the body is compared with them, so that
        // a right Content-Type on wrong data is noticed.
        const char* magic;
    };
    for (const Case& c : {Case{"RGB24", 150, "image/jpeg", "\xff\xd8\xff"},
                          Case{"Grayscale8", 100, "image/png", "\x89PNG"},
                          Case{"BlackAndWhite1", 200, "application/pdf", "%PDF-"},
                          Case{"RGB48", 75, "image/png", "\x89PNG"}}) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.format);
        // Makes sure that the case stays within what the capabilities offer; otherwise a refusal
        // would say nothing about their promise.
        ASSERT_NE(std::find(modes.begin(), modes.end(), c.mode), modes.end());
        ASSERT_NE(std::find(formats.begin(), formats.end(), c.format), formats.end());
        ASSERT_NE(std::find(dpis.begin(), dpis.end(), std::to_string(c.dpi)), dpis.end());
        // 96 by 64 units, placed one inch from the left and from the top.
        const std::string job = Post(Settings(c.mode, c.dpi, c.format, 96, 64, 300, 300));
        ASSERT_FALSE(job.empty());
        // The fixed path and a UUID of 36 characters, nothing after it.
        EXPECT_EQ(job.size(), std::string("/eSCL/ScanJobs/").size() + 36);

        auto status = client->Get("/eSCL/ScannerStatus");
        ASSERT_TRUE(status);
        EXPECT_EQ(First(status->body, "JobUri"), job);  // the newest job comes first
        auto info = client->Get(job + "/ScanImageInfo");
        ASSERT_TRUE(info);
        EXPECT_EQ(info->status, 200);
        const int width = std::atoi(First(info->body, "ActualWidth").c_str());
        const int height = std::atoi(First(info->body, "ActualHeight").c_str());
        // 96 units are 48 pixels at 150 dpi, 32 at 100, 64 at 200 and 24 at 75. The bilevel case
        // has its width written out.
        EXPECT_EQ(width, c.mode == std::string("BlackAndWhite1") ? 64 : 96 * c.dpi / 300);
        // The integer division rounds down, and the server has to agree: 64 * 200 / 300 gives 42
        // lines, not 43.
        EXPECT_EQ(height, 64 * c.dpi / 300);

        auto document = client->Get(job + "/NextDocument");
        ASSERT_TRUE(document);
        EXPECT_EQ(document->status, 200);
        EXPECT_EQ(document->get_header_value("Content-Type"), c.format);
        EXPECT_EQ(document->get_header_value("Transfer-Encoding"), "chunked");
        EXPECT_EQ(document->body.compare(0, std::strlen(c.magic), c.magic), 0);
        if (c.format == std::string("image/png")) {
            // The size announced by ScanImageInfo before the transfer must be the size of the
            // picture that then arrives.
            EXPECT_EQ(PngSize(document->body),
                      std::make_pair(static_cast<uint32_t>(width), static_cast<uint32_t>(height)));
        }
        auto after = client->Get(job + "/NextDocument");
        ASSERT_TRUE(after);
        EXPECT_EQ(after->status, 404);
        auto done = client->Get("/eSCL/ScannerStatus");
        ASSERT_TRUE(done);
        // The job just fetched is the newest, so First reads its entry and not that of an earlier
        // case.
        EXPECT_EQ(First(done->body, "JobState"), "Completed");
        EXPECT_EQ(First(done->body, "ImagesCompleted"), "1");
        EXPECT_EQ(First(done->body, "ImagesToTransfer"), "0");
        EXPECT_EQ(First(done->body, "JobStateReason"), "JobCompletedSuccessfully");
    }

    // The other answers.
    EXPECT_EQ(
        client->Get("/eSCL/ScanJobs/00000000-0000-0000-0000-000000000000/NextDocument")->status,
        404);
    EXPECT_EQ(client->Delete("/eSCL/ScanJobs/00000000-0000-0000-0000-000000000000")->status, 404);
    EXPECT_EQ(client->Get("/eSCL/ScanJobs/../../etc/passwd")->status, 404);
    EXPECT_EQ(client->Get("/eSCL/Nothing")->status, 404);
    auto wrong = client->Post("/eSCL/ScannerStatus", "", "text/xml");
    ASSERT_TRUE(wrong);
    // A known path with the wrong method is 405 and names the methods allowed, while an unknown
    // path is 404.
    EXPECT_EQ(wrong->status, 405);
    EXPECT_EQ(wrong->get_header_value("Allow"), "GET, HEAD");
    EXPECT_EQ(client->Get("/eSCL/ScanJobs")->status, 405);
    auto admin = client->Get("/");
    ASSERT_TRUE(admin);
    EXPECT_EQ(admin->status, 200);
    // The same UUID at the next start.
    process_.reset();
    // Start sets port_ anew, so the next line asks through a fresh Client(); `client` still
    // belongs to the worker that has gone.
    Start();
    EXPECT_EQ(First(Client()->Get("/eSCL/ScannerCapabilities")->body, "UUID"), uuid);
}

TEST_F(Server, DeleteCancelsAScanAndTheScannerServesTheNextJob) {
    Start();
    // 2400 by 3000 pixels in colour are 21.6 million bytes before compression, enough to keep the
    // scan running when the DELETE arrives.
    const std::string job = Post(Settings("RGB24", 300, "image/jpeg", 2400, 3000));
    ASSERT_FALSE(job.empty());
    auto client = Client();
    EXPECT_EQ(client->Delete(job)->status, 200);
    auto document = client->Get(job + "/NextDocument");
    ASSERT_TRUE(document);
    EXPECT_EQ(document->status, 404);
    auto status = client->Get("/eSCL/ScannerStatus");
    EXPECT_EQ(First(status->body, "JobState"), "Canceled");
    EXPECT_EQ(First(status->body, "JobStateReason"), "JobCanceledByUser");
    // The job is already Canceled while the scanner may still be on its way back, so the next job
    // waits for Idle.
    EXPECT_TRUE(WaitForState("Idle"));
    EXPECT_TRUE(ScanSmallJob());
}

TEST_F(Server, StatusIsAnsweredAtOnceToFiftyClientsWhileABusyScannerRefusesWith503) {
    Start();
    // Nobody fetches this document yet, so the job is still open when the next two posts arrive.
    const std::string job = Post(Settings("RGB24", 150, "image/png", 600, 1200));
    ASSERT_FALSE(job.empty());
    int status = 0;
    EXPECT_EQ(Post(Settings("RGB24", 75, "image/png"), &status), "");
    EXPECT_EQ(status, 503);
    // Posted once more without the helper, because Post passes on only the status and the header
    // is wanted here.
    auto busy = Client()->Post("/eSCL/ScanJobs", Settings("RGB24", 75, "image/png"), "text/xml");
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->get_header_value("Retry-After"), "5");

    // Counted by 50 threads at once, hence atomic.
    std::atomic<int> answered{0}, processing{0}, failed{0};
    std::vector<std::thread> pollers;
    for (int i = 0; i < 50; ++i) {
        pollers.emplace_back([&] {
            // A client of its own for each thread, so that the 50 really are separate connections
            // and do not queue behind one another.
            httplib::Client client("127.0.0.1", port_);
            client.set_read_timeout(30, 0);
            for (int n = 0; n < 10; ++n) {
                auto reply = client.Get("/eSCL/ScannerStatus");
                if (!reply || reply->status != 200) {
                    ++failed;
                    continue;
                }
                ++answered;
                if (First(reply->body, "State") == "Processing")
                    ++processing;
            }
        });
    }
    // Fetches while the pollers run, which shows that a document in transfer does not hold up the
    // status.
    auto document = Client()->Get(job + "/NextDocument");
    // Joined before the first ASSERT below: a failing one returns from the test, and destroying a
    // thread that was not joined ends the whole program.
    for (std::thread& poller : pollers)
        poller.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(answered.load(), 500);
    // At least one poll must have met the running scan, or the test would only have measured an
    // idle server.
    EXPECT_GT(processing.load(), 0);
    ASSERT_TRUE(document);
    // 600 by 1200 units at 150 dpi are half as many pixels each way.
    EXPECT_EQ(PngSize(document->body), std::make_pair(300u, 600u));
}

// A raw connection, for requests no well-behaved client would send.
class RawConnection {
  public:
    // ASSERT cannot be used in a constructor, so the outcome is kept for connected(). The receive
    // time-out keeps a silent server from hanging the test.
    explicit RawConnection(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        timeval timeout{20, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    // Leaving the scope closes the socket, and that is how the tests make a client vanish.
    ~RawConnection() { close(fd_); }
    bool connected() const { return connected_; }
    void Send(const std::string& data) {
        // MSG_NOSIGNAL turns a write to a connection the server has closed into an error; without
        // it SIGPIPE would end the test program.
        if (send(fd_, data.data(), data.size(), MSG_NOSIGNAL) < 0)
            return;
    }
    // What arrives until `bytes` came, the server closes or 20 s pass.
    std::string Receive(size_t bytes = 1 << 20) {
        // May return more than `bytes`, as each recv takes up to 4096; callers compare only the
        // beginning.
        std::string got;
        char buffer[4096];
        while (got.size() < bytes) {
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

TEST_F(Server, ClientsVanishingAtEveryPhaseNeitherLockTheScannerNorLeak) {
    // Two seconds instead of the default, so that the jobs nobody fetches run out quickly.
    Start({"--job-timeout", "2"});
    // One complete job comes before the baseline, so that what the worker sets up once, on first
    // use, does not look like a leak later.
    ASSERT_TRUE(ScanSmallJob());
    const pid_t worker = process_->pid();
    const int descriptors = AirscanProcess::OpenDescriptors(worker);
    const long resident = AirscanProcess::ResidentKb(worker);
    const std::string big = Settings("RGB24", 300, "image/jpeg", 2400, 3000);

    // The second round starts from whatever the first one left behind.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {  // connects and goes
            RawConnection raw(port_);
            EXPECT_TRUE(raw.connected());
        }
        {  // half a request line
            RawConnection raw(port_);
            // No line end follows, so the server is left waiting for the rest of the request line.
            raw.Send("GET /eSCL/Scanner");
        }
        {  // a POST whose body never comes
            RawConnection raw(port_);
            // Announces 500 bytes and sends 6 of them.
            raw.Send(
                "POST /eSCL/ScanJobs HTTP/1.1\r\nHost: x\r\nContent-Length: 500\r\n\r\n<scan:");
        }
        {  // a job posted and never fetched: cancelled after the job time-out
            const std::string job = Post(big);
            ASSERT_FALSE(job.empty());
            // The page is far from finished when the time-out strikes, so the job ends as Aborted.
            // A client that breaks off its own fetch gives Canceled further down.
            EXPECT_TRUE(WaitForState("Idle"));
            auto status = Client()->Get("/eSCL/ScannerStatus");
            EXPECT_EQ(First(status->body, "JobState"), "Aborted");
            EXPECT_EQ(Client()->Get(job + "/NextDocument")->status, 404);
        }
        {  // a small page scanned completely but never fetched: dropped after the time-out
            const std::string job = Post(Settings("Grayscale8", 75, "image/png"));
            ASSERT_FALSE(job.empty());
            bool dropped = false;
            // Waits for the reason and not for Idle: the scanner can be idle as soon as the small
            // page is read, long before the job is dropped. 100 rounds of 100 ms give it some ten
            // seconds.
            for (int i = 0; i < 100 && !dropped; ++i) {
                usleep(100 * 1000);
                auto status = Client()->Get("/eSCL/ScannerStatus");
                dropped = status && First(status->body, "JobStateReason") == "JobTimedOut";
            }
            EXPECT_TRUE(dropped);
            EXPECT_EQ(Client()->Get(job + "/NextDocument")->status, 404);
        }
        {  // the document's header, then gone
            const std::string job = Post(big);
            ASSERT_FALSE(job.empty());
            RawConnection raw(port_);
            raw.Send("GET " + job + "/NextDocument HTTP/1.1\r\nHost: x\r\n\r\n");
            // "HTTP/1.1 200" is 12 characters long, so this returns as soon as the status is there
            // and the connection closes with the document hardly begun.
            EXPECT_NE(raw.Receive(12).find("HTTP/1.1 200"), std::string::npos);
        }
        EXPECT_TRUE(WaitForState("Idle"));
        {  // part of the document, then gone
            const std::string job = Post(big);
            ASSERT_FALSE(job.empty());
            size_t received = 0;
            auto client = Client();
            // Returning false makes httplib break off the transfer and drop the connection, here
            // once 50000 bytes have come.
            auto reply = client->Get(job + "/NextDocument", [&](const char*, size_t length) {
                received += length;
                return received < 50000;
            });
            EXPECT_GE(received, 50000u);
            EXPECT_TRUE(WaitForState("Idle"));
            auto status = Client()->Get("/eSCL/ScannerStatus");
            EXPECT_EQ(First(status->body, "JobState"), "Canceled");
        }
        {  // a document fetched on a second connection while the first reads it
            const std::string job = Post(Settings("RGB24", 150, "image/png", 600, 600));
            ASSERT_FALSE(job.empty());
            std::thread first([&] { Client()->Get(job + "/NextDocument"); });
            // Gives the first fetch time to reach the server. Should it have finished already, the
            // second one finds no document left and gets 404, which is why both answers are
            // accepted.
            usleep(300 * 1000);
            auto second = Client()->Get(job + "/NextDocument");
            ASSERT_TRUE(second);
            EXPECT_TRUE(second->status == 409 || second->status == 404) << second->status;
            // Joined inside the block, because the thread uses `job` by reference.
            first.join();
        }
        EXPECT_TRUE(WaitForState("Idle"));
        EXPECT_TRUE(ScanSmallJob());
    }
    // The connections' threads end with their connections: wait for the idle ones to time out.
    int now = AirscanProcess::OpenDescriptors(worker);
    // Up to 40 seconds, leaving as soon as the count is back at the baseline.
    for (int i = 0; i < 400 && now > descriptors; ++i) {
        usleep(100 * 1000);
        now = AirscanProcess::OpenDescriptors(worker);
    }
    EXPECT_LE(now, descriptors);
    // Comes after the descriptor wait, so that the threads of closed connections have had time to
    // give their memory back.
    ExpectMemoryBack(worker, resident);
}

// 200 in the normal build, fewer under the sanitizers.
TEST_F(Server, TwoHundredJobsInARow) {
    Start({}, {{"S120_SIM_SPEED", "32"}});
    // As in the test above, the first job is left out of the measurement.
    ASSERT_TRUE(ScanSmallJob());
    const pid_t worker = process_->pid();
    const int descriptors = AirscanProcess::OpenDescriptors(worker);
    const long resident = AirscanProcess::ResidentKb(worker);
    int scanned = 0;
    // Counts instead of stopping at the first failure, so the result tells how many of the jobs
    // went wrong.
    for (int n = 0; n < S120_AIRSCAN_JOBS_IN_A_ROW; ++n)
        scanned += ScanSmallJob() ? 1 : 0;
    EXPECT_EQ(scanned, S120_AIRSCAN_JOBS_IN_A_ROW);
    auto status = Client()->Get("/eSCL/ScannerStatus");
    ASSERT_TRUE(status);
    // The worker has to have seen at least 8 jobs, the first one included, so
    // S120_AIRSCAN_JOBS_IN_A_ROW cannot go below 7.
    EXPECT_EQ(Texts(status->body, "JobInfo").size(), 8u);  // the list is bounded
    int now = AirscanProcess::OpenDescriptors(worker);
    for (int i = 0; i < 400 && now > descriptors; ++i) {
        usleep(100 * 1000);
        now = AirscanProcess::OpenDescriptors(worker);
    }
    EXPECT_LE(now, descriptors);
    ExpectMemoryBack(worker, resident);
}

TEST_F(Server, MalformedAndOversizedRequestsAreRefusedWithAReason) {
    Start();
    auto client = Client();
    const std::filesystem::path corpus = S120_ESCL_CORPUS;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        // Read in binary and passed on byte for byte. The extra parentheses keep the line from
        // being parsed as a function declaration.
        const std::string body((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        auto reply = client->Post("/eSCL/ScanJobs", body, "text/xml");
        ASSERT_TRUE(reply) << entry.path();
        ++files;
        SCOPED_TRACE(entry.path().filename().string() + ": " + reply->body);
        // The corpus may hold acceptable documents too, so 201 is allowed. What must not happen is
        // a server error or, checked above, no answer.
        EXPECT_TRUE(reply->status == 201 || reply->status == 400 || reply->status == 409)
            << reply->status;
        if (reply->status == 201) {
            const std::string location = reply->get_header_value("Location");
            // An accepted job has to be cancelled and the scanner idle again, or the next file
            // would meet 503 instead of being judged by its content.
            EXPECT_EQ(client->Delete(location.substr(location.find("/eSCL/")))->status, 200);
            EXPECT_TRUE(WaitForState("Idle"));
        } else {
            EXPECT_GT(reply->body.size(), 1u);  // the reason
        }
    }
    // Guards against an empty or wrong corpus directory, with which the loop would pass without
    // testing anything.
    EXPECT_GE(files, 10);

    // 200 KiB is refused for its size with 413, not as bad XML with 400.
    auto large = client->Post("/eSCL/ScanJobs", std::string(200 * 1024, 'x'), "text/xml");
    ASSERT_TRUE(large);
    EXPECT_EQ(large->status, 413);
    httplib::Headers many;
    for (int i = 0; i < 100; ++i)
        many.emplace("X-Field-" + std::to_string(i), "1");
    auto fields = Client()->Get("/eSCL/ScannerStatus", many);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->status, 400);
    {
        RawConnection raw(port_);
        raw.Send("GET /" + std::string(64 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n");
        const std::string reply = raw.Receive(64);
        // The server may hang up without a word or answer with a 4xx; find(...) == 0 asks for the
        // text at the very start.
        EXPECT_TRUE(reply.empty() || reply.find("HTTP/1.1 4") == 0) << reply.substr(0, 40);
    }
    {
        RawConnection raw(port_);
        raw.Send("BREW /eSCL/ScannerStatus HTTP/1.1\r\nHost: x\r\n\r\n");
        // An unknown method on a known path is answered like a wrong one.
        EXPECT_EQ(raw.Receive(12).substr(0, 12), "HTTP/1.1 405");
    }
    EXPECT_TRUE(ScanSmallJob());
}

TEST_F(Server, TheAllowListTurnsOthersAway) {
    process_ = std::make_unique<AirscanProcess>(VirtualWorkerArgs({"--allow", "10.0.0.0/8"}));
    port_ = process_->WaitForPort();
    ASSERT_GT(port_, 0) << process_->Stderr();
    // A client that is not on the list gets no HTTP answer at all, so the result itself is false.
    EXPECT_FALSE(Client()->Get("/eSCL/ScannerStatus"));
    // The option is given twice and both networks count. The new worker is started before the
    // assignment lets go of the old one, so the port must be read again.
    process_ = std::make_unique<AirscanProcess>(
        VirtualWorkerArgs({"--allow", "10.0.0.0/8", "--allow", "127.0.0.0/8"}));
    port_ = process_->WaitForPort();
    ASSERT_GT(port_, 0) << process_->Stderr();
    auto reply = Client()->Get("/eSCL/ScannerStatus");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
}

TEST_F(Server, ServesHttpsWithACertificate) {
    // The process id keeps test runs that go on at the same time out of each other's directory.
    const std::string dir = ::testing::TempDir() + "airscan-tls-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout " + dir +
        "/key.pem -out " + dir + "/cert.pem >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        GTEST_SKIP() << "openssl cannot make a test certificate here";
    // Started by hand, because the client behind Start and WaitForState speaks plain HTTP.
    process_ = std::make_unique<AirscanProcess>(
        VirtualWorkerArgs({"--tls-cert", dir + "/cert.pem", "--tls-key", dir + "/key.pem"}));
    port_ = process_->WaitForPort();
    ASSERT_GT(port_, 0) << process_->Stderr();
    httplib::SSLClient client("127.0.0.1", port_);
    // The certificate was made a moment ago and is self-signed, so no authority vouches for it.
    client.enable_server_certificate_verification(false);
    auto caps = client.Get("/eSCL/ScannerCapabilities");
    ASSERT_TRUE(caps);
    EXPECT_EQ(caps->status, 200);
    // rfind from position 0 tests the beginning only: the address shown to users has to follow the
    // scheme in use.
    EXPECT_EQ(First(caps->body, "AdminURI").rfind("https://", 0), 0u);
    EXPECT_FALSE(Client()->Get("/eSCL/ScannerStatus"));  // plain HTTP is not spoken
    std::filesystem::remove_all(dir);
}

TEST(Supervisor, StartsAWorkerPerScannerAndStopsThemAll) {
    // Port 0 lets the system pick a free one, which WaitForPort then reports.
    AirscanProcess supervisor({"--no-usb", "--sim", "--listen", "127.0.0.1:0", "--no-announce"});
    const int port = supervisor.WaitForPort();
    ASSERT_GT(port, 0) << supervisor.Stderr();
    httplib::Client client("127.0.0.1", port);
    auto status = client.Get("/eSCL/ScannerStatus");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200);
    EXPECT_EQ(supervisor.Stop(), 0);
    // Nothing may answer on the port any more: a worker that outlived its supervisor would show
    // here.
    EXPECT_FALSE(httplib::Client("127.0.0.1", port).Get("/eSCL/ScannerStatus"));
}

TEST(Supervisor, RefusesOptionsThatMakeNoSense) {
    // The first entry spells out its type, from which the compiler deduces that of the whole list.
    // Each entry is a command line of its own.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--no-usb"},
                                                 {"--listen", "nowhere"},
                                                 {"--tls-cert", "x"},
                                                 {"--allow", "everyone"},
                                                 {"--formats", "gif"}}) {
        AirscanProcess process(args);
        // Wait, not Stop: the process has to end by itself, and with status 2.
        EXPECT_EQ(process.Wait(), 2) << process.Stderr();
    }
}

}  // namespace
}  // namespace s120airscan::test
