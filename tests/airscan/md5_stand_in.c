/* scanimage is linked with immediate binding against libsane.so.1 and needs md5_buffer from
 * it, which a single backend library does not have. The real-client stage preloads this
 * stand-in; scanimage uses the function only for authorisation, which the server never asks
 * for, so a zero digest will do. */
#include <stddef.h>
#include <string.h>

void* md5_buffer(const char* buffer, size_t length, void* digest) {
    (void)buffer;
    (void)length;
    memset(digest, 0, 16);
    return digest;
}
