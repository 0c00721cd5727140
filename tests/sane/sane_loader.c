/*
 * The backend loaded as the dll meta-backend loads one: dlopen of libsane-s120.so.1 and each
 * entry point looked up by its sane_s120_* name. Then a small scan of the virtual scanner
 * through them: the devices (named without the "s120:" that the meta-backend adds), names that
 * open nothing, the option count, a small grey window, the parameters, the page read to its end
 * in non-blocking mode while waiting on the select descriptor, and a cancel.
 *
 *   s120_sane_loader PATH-TO-libsane-s120.so.1
 */
#include <dlfcn.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>

#include "sane.h"

/* Drives a scanner library purely through function pointers, so nothing here links against it.
   Look fills one untyped pointer for each entry point, and main casts that pointer to its SANE
   signature at the call. Control then follows the order the SANE standard asks for: init, device
   list, open, options, start, read, cancel, close, exit, with one handle open from the first
   successful open to the close. The first step that answers wrongly ends the process with status
   1, leaving the handle and the library to process exit. */
#define ENTRY(name) static void* name;
ENTRY(init_)
ENTRY(exit_)
ENTRY(get_devices_)
ENTRY(open_)
ENTRY(close_)
ENTRY(get_option_descriptor_)
ENTRY(control_option_)
ENTRY(get_parameters_)
ENTRY(start_)
ENTRY(read_)
ENTRY(cancel_)
ENTRY(set_io_mode_)
ENTRY(get_select_fd_)

static int Fail(const char* what) {
    fprintf(stderr, "s120_sane_loader: %s\n", what);
    return 1;
}

static void* Look(void* library, const char* name) {
    /* The longest name, sane_s120_get_option_descriptor, takes 32 bytes with its terminator, and
       snprintf would cut a longer one instead of overrunning. */
    char full[64];
    snprintf(full, sizeof full, "sane_s120_%s", name);
    void* f = dlsym(library, full);
    if (!f)
        fprintf(stderr, "s120_sane_loader: %s is missing\n", full);
    return f;
}

/* Walks the descriptors upward until one matches, or until the library returns NULL past the last
   index, which gives -1. It starts at 1 because SANE reserves option 0 for the option count. */
static int FindOption(SANE_Handle h, const char* name) {
    typedef const SANE_Option_Descriptor* (*Describe)(SANE_Handle, SANE_Int);
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = ((Describe)get_option_descriptor_)(h, i);
        if (!d)
            return -1;
        /* Group headings may carry no name, so the pointer is tested before strcmp. */
        if (d->name && strcmp(d->name, name) == 0)
            return i;
    }
}

int main(int argc, char** argv) {
    if (argc != 2)
        return Fail("usage: s120_sane_loader LIBRARY");
    void* library = dlopen(argv[1], RTLD_LAZY | RTLD_LOCAL);
    if (!library)
        return Fail(dlerror());
    /* The chain stops at the first missing name, which Look has already printed, so no second
       message follows. */
    if (!(init_ = Look(library, "init")) || !(exit_ = Look(library, "exit")) ||
        !(get_devices_ = Look(library, "get_devices")) || !(open_ = Look(library, "open")) ||
        !(close_ = Look(library, "close")) ||
        !(get_option_descriptor_ = Look(library, "get_option_descriptor")) ||
        !(control_option_ = Look(library, "control_option")) ||
        !(get_parameters_ = Look(library, "get_parameters")) ||
        !(start_ = Look(library, "start")) || !(read_ = Look(library, "read")) ||
        !(cancel_ = Look(library, "cancel")) || !(set_io_mode_ = Look(library, "set_io_mode")) ||
        !(get_select_fd_ = Look(library, "get_select_fd")))
        return 1;

    SANE_Int version = 0;
    if (((SANE_Status(*)(SANE_Int*, SANE_Auth_Callback))init_)(&version, NULL) != SANE_STATUS_GOOD)
        return Fail("init failed");
    if (SANE_VERSION_MAJOR(version) != SANE_CURRENT_MAJOR)
        return Fail("not a SANE 1 backend");

    const SANE_Device** devices = NULL;
    if (((SANE_Status(*)(const SANE_Device***, SANE_Bool))get_devices_)(&devices, SANE_TRUE) !=
        SANE_STATUS_GOOD)
        return Fail("get_devices failed");
    int found = 0;
    for (int i = 0; devices[i]; ++i) {
        printf("device %s: %s %s, %s\n", devices[i]->name, devices[i]->vendor, devices[i]->model,
               devices[i]->type);
        found |= strcmp(devices[i]->name, "sim") == 0;
    }
    if (!found)
        return Fail("the virtual scanner is not listed as 'sim'");

    typedef SANE_Status (*Opener)(SANE_String_Const, SANE_Handle*);
    SANE_Handle h = NULL;
    /* No scanner at that address: INVAL, or IO_ERROR where USB cannot be searched at all. */
    const SANE_Status absent = ((Opener)open_)("libusb:099:099", &h);
    if ((absent != SANE_STATUS_INVAL && absent != SANE_STATUS_IO_ERROR) ||
        ((Opener)open_)("genesys:libusb:001:002", &h) != SANE_STATUS_INVAL)
        return Fail("a device that is not there did not answer INVAL");
    if (((Opener)open_)("sim", &h) != SANE_STATUS_GOOD)
        return Fail("open sim failed");
    SANE_Handle second = NULL;
    /* A separate variable receives this attempt, so h still holds the open scanner whatever the
       call stores. */
    if (((Opener)open_)("sim", &second) != SANE_STATUS_DEVICE_BUSY)
        return Fail("a second open in the same process did not answer DEVICE_BUSY");
    typedef SANE_Status (*Control)(SANE_Handle, SANE_Int, SANE_Action, void*, SANE_Int*);
    SANE_Int count = 0;
    if (((Control)control_option_)(h, 0, SANE_ACTION_GET_VALUE, &count, NULL) != SANE_STATUS_GOOD ||
        count < 10)
        return Fail("no option count");
    /* A writable array, because a SANE backend may store the value it actually chose back into the
       buffer. */
    char mode[] = "Gray";
    /* SANE_FIX scales millimetres by 65536, so 20.0 is passed as 1310720; the resolution is a
       plain integer. */
    SANE_Word resolution = 75, right = SANE_FIX(20.0), bottom = SANE_FIX(5.0);
    if (((Control)control_option_)(h, FindOption(h, "mode"), SANE_ACTION_SET_VALUE, mode, NULL) ||
        ((Control)control_option_)(h, FindOption(h, "resolution"), SANE_ACTION_SET_VALUE,
                                   &resolution, NULL) ||
        ((Control)control_option_)(h, FindOption(h, "br-x"), SANE_ACTION_SET_VALUE, &right, NULL) ||
        ((Control)control_option_)(h, FindOption(h, "br-y"), SANE_ACTION_SET_VALUE, &bottom, NULL))
        return Fail("setting the options failed");

    SANE_Parameters before, during;
    ((SANE_Status(*)(SANE_Handle, SANE_Parameters*))get_parameters_)(h, &before);
    if (((SANE_Status(*)(SANE_Handle))start_)(h) != SANE_STATUS_GOOD)
        return Fail("start failed");
    ((SANE_Status(*)(SANE_Handle, SANE_Parameters*))get_parameters_)(h, &during);
    /* A line count of -1 would mean an unknown length in SANE, and the size check after the loop
       needs a real one. */
    if (memcmp(&before, &during, sizeof before) != 0 || before.format != SANE_FRAME_GRAY ||
        before.depth != 8 || before.lines <= 0)
        return Fail("parameters differ before and during the scan");
    SANE_Int fd = -1;
    if (((SANE_Status(*)(SANE_Handle, SANE_Bool))set_io_mode_)(h, SANE_TRUE) != SANE_STATUS_GOOD ||
        ((SANE_Status(*)(SANE_Handle, SANE_Int*))get_select_fd_)(h, &fd) != SANE_STATUS_GOOD ||
        fd < 0)
        return Fail("no non-blocking mode or select descriptor during the scan");
    SANE_Byte buffer[1000];
    long total = 0, empty = 0;
    SANE_Int got = 0;
    SANE_Status status;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        /* The 60 s limit applies to each wait, not to the whole page; a timeout gives 0 and an
           error -1, and both fail. */
        if (poll(&p, 1, 60000) != 1)
            return Fail("the select descriptor did not become readable within 60 s");
        status = ((SANE_Status(*)(SANE_Handle, SANE_Byte*, SANE_Int, SANE_Int*))read_)(
            h, buffer, (SANE_Int)sizeof buffer, &got);
        if (status != SANE_STATUS_GOOD)
            break;
        total += got;
        /* A GOOD read of zero bytes is legal in non-blocking mode and does not end the page; such
           reads are only counted. */
        empty += got == 0;
    }
    if (status != SANE_STATUS_EOF)
        return Fail("the page did not end with EOF");
    if (total != (long)before.bytes_per_line * before.lines)
        return Fail("the page's size is not what the parameters said");
    ((void (*)(SANE_Handle))cancel_)(h);
    ((void (*)(SANE_Handle))close_)(h);
    ((void (*)(void))exit_)();
    /* Unloading comes last: afterwards the looked-up pointers lead nowhere, while the figures
       printed below are local copies. */
    dlclose(library);
    printf(
        "%d x %d grey page of %ld bytes through the sane_s120_* entry points, non-blocking "
        "(%ld empty reads)\n",
        before.pixels_per_line, before.lines, total, empty);
    return 0;
}
