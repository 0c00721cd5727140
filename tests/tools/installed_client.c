/* A program built against the installed driver with nothing but pkg-config: it finds the
 * virtual scanner and reports its model. */
#include <s120/s120.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    AbilityInfo ability;
    uint8_t a, b, c, status = 0;
    if (InitializeDriver() != 1) {
        GetScannerStatus(&a, &b, &c, &status);
        fprintf(stderr, "InitializeDriver failed with status %u\n", status);
        return 1;
    }
    memset(&ability, 0, sizeof ability);
    GetScannerAbility(&ability);
    printf("model %.8s\n", ability.modelName);
    TerminateDriver();
    return 0;
}
