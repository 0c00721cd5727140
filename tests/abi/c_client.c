/* A scanning application written in C: it includes only the public header and links with
 * -ls120. Run with S120_DEVICE=sim for the virtual scanner; with "absent" as its argument it
 * expects that no scanner is found. */
#include <s120/s120.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;

#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

static uint8_t status_byte(void) {
    uint8_t a = 9, b = 9, c = 9, d = 0;
    CHECK(GetScannerStatus(&a, &b, &c, &d) == 1);
    CHECK(a == 0 && b == 0 && c == 0);
    return d;
}

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "absent") == 0) {
        CHECK(InitializeDriver() == 0);
        CHECK(status_byte() == 129);
        CHECK(TerminateDriver() == 1);
    } else {
        AbilityInfo info;
        AbilityInfoEx infoEx;
        CHECK(InitializeDriver() == 1);
        CHECK(GetScannerAbility(&info) == 1);
        CHECK(strcmp(info.modelName, "ZN0700") == 0);
        CHECK(memcmp(info.version, "1.27", 4) == 0);
        CHECK(GetScannerAbilityEx(&infoEx) == 1);
        CHECK(strcmp(infoEx.vendor, "VORTANE") == 0);
        CHECK(status_byte() == 0);
        CHECK(TerminateDriver() == 1);
    }
    if (failures == 0)
        printf("c_client: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
