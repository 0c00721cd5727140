/* A scanning application as a test process: it runs the driver's exports that its parent names,
 * one command a line on standard input, and answers each with "<result> <status>" on standard
 * output, the status read with GetScannerStatus. Commands: init, scan (SetScanParameter with a
 * 300-dpi grey request), badscan (a request the driver refuses), stop (StopScan); and exhaust
 * (opens descriptors until none is left, answering "exhausted <n>") and relieve (closes them,
 * answering "relieved"), to run the exports with too many open files. */
#include <s120/s120.h>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

static int spent[1024];
static int spentCount;
static struct rlimit savedLimit;

static unsigned status_byte(void) {
    uint8_t a, b, c, d;
    GetScannerStatus(&a, &b, &c, &d);
    return d;
}

static int32_t set_scan(int good) {
    ScanRequest request;
    memset(&request, 0, sizeof request);
    request.wWidth = 300;
    request.wLength = 300;
    request.wPixels = 300;
    request.wLines = 300;
    request.byMode = 2;
    request.byBits = 8;
    request.wXRes = 300;
    request.wYRes = good ? 300 : 600;
    return SetScanParameter(&request);
}

int main(void) {
    char line[64];
    setvbuf(stdout, NULL, _IOLBF, 0);
    printf("ready\n");
    while (fgets(line, sizeof line, stdin)) {
        int32_t result;
        if (strncmp(line, "init", 4) == 0) {
            result = InitializeDriver();
        } else if (strncmp(line, "scan", 4) == 0) {
            result = set_scan(1);
        } else if (strncmp(line, "badscan", 7) == 0) {
            result = set_scan(0);
        } else if (strncmp(line, "stop", 4) == 0) {
            result = StopScan();
        } else if (strncmp(line, "exhaust", 7) == 0) {
            /* A low limit first, so that running out takes few descriptors. */
            struct rlimit limit;
            getrlimit(RLIMIT_NOFILE, &savedLimit);
            limit = savedLimit;
            if (limit.rlim_cur > 256)
                limit.rlim_cur = 256;
            setrlimit(RLIMIT_NOFILE, &limit);
            int fd;
            while (spentCount < 1024 && (fd = open("/dev/null", O_RDONLY)) >= 0)
                spent[spentCount++] = fd;
            printf("exhausted %d\n", spentCount);
            continue;
        } else if (strncmp(line, "relieve", 7) == 0) {
            while (spentCount > 0)
                close(spent[--spentCount]);
            setrlimit(RLIMIT_NOFILE, &savedLimit);
            printf("relieved\n");
            continue;
        } else {
            printf("unknown\n");
            continue;
        }
        printf("%d %u\n", (int)result, status_byte());
    }
    TerminateDriver();
    return 0;
}
