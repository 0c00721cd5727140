#include "tests/usb/usb_testbed.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace s120::test {

namespace {

gboolean OnIoctl(UMockdevIoctlBase* /*handler*/, UMockdevIoctlClient* client, gpointer data) {
    auto* device = static_cast<EmulatedDevice*>(data);
    if (!device->emulator) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }
    return device->emulator->HandleIoctl(client);
}

constexpr char kProbeName[] = "s120-umockdev-probe";

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char pair[3];
    for (uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

void PutWord(std::vector<uint8_t>& bytes, uint16_t value) {
    bytes.push_back(static_cast<uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

// Device descriptor followed by the whole configuration, as sysfs shows them.
std::vector<uint8_t> Descriptors(const DeviceDescriptor& device) {
    std::vector<uint8_t> bytes = {18, 1};
    PutWord(bytes, 0x0200);                             // USB 2.0
    bytes.insert(bytes.end(), {0x00, 0x00, 0x00, 64});  // class per interface, EP0 64 bytes
    PutWord(bytes, device.vendorId);
    PutWord(bytes, device.productId);
    PutWord(bytes, device.release);
    bytes.insert(bytes.end(), {0, 0, 0, 1});  // no strings, one configuration
    bytes.insert(bytes.end(), {9, 2});
    PutWord(bytes, 9 + 9 + 7 + 7);
    bytes.insert(bytes.end(), {1, 1, 0, 0xC0, 50});                   // one interface, self-powered
    bytes.insert(bytes.end(), {9, 4, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0});  // vendor class
    bytes.insert(bytes.end(), {7, 5, 0x81, 0x02});                    // bulk in
    PutWord(bytes, 512);
    bytes.push_back(0);
    bytes.insert(bytes.end(), {7, 5, 0x02, 0x02});  // bulk out
    PutWord(bytes, 512);
    bytes.push_back(0);
    return bytes;
}

}  // namespace

UsbTestbed::UsbTestbed() {
    testbed_ = umockdev_testbed_new();
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    root_ = root;
    g_free(root);
    // A file that only the preload library can show under /sys.
    std::string probe = root_ + "/sys/" + kProbeName;
    g_mkdir_with_parents((root_ + "/sys").c_str(), 0755);
    g_file_set_contents(probe.c_str(), "", 0, nullptr);
}

bool UsbTestbed::PreloadActive() const {
    return access((std::string("/sys/") + kProbeName).c_str(), F_OK) == 0;
}

UsbTestbed::~UsbTestbed() {
    g_clear_object(&testbed_);
    for (auto& device : devices_)
        g_clear_object(&device->handler);
}

EmulatedDevice& UsbTestbed::Add(std::shared_ptr<sim::VirtualScanner> scanner) {
    auto device = std::make_unique<EmulatedDevice>();
    device->bus = nextBus_++;
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/001", device->bus);
    device->node = node;
    device->sysPath = "/sys/devices/usb" + std::to_string(device->bus);
    device->scanner = std::move(scanner);

    // The handler is attached before the device is announced, so the first open of the node
    // already reaches it.
    device->handler = umockdev_ioctl_base_new();
    g_signal_connect(device->handler, "handle-ioctl", G_CALLBACK(OnIoctl), device.get());
    if (!umockdev_testbed_attach_ioctl(testbed_, device->node.c_str(), device->handler, nullptr)) {
        throw std::runtime_error("cannot attach the ioctl handler to " + device->node);
    }

    const std::string bus = std::to_string(device->bus);
    char busPadded[8];
    std::snprintf(busPadded, sizeof busPadded, "%03d", device->bus);
    std::string description =
        "P: /devices/usb" + bus + "\n" + "N: " + device->node.substr(5) + "\n" +
        "E: SUBSYSTEM=usb\n" + "E: DRIVER=usb\n" + "E: BUSNUM=" + busPadded + "\n" +
        "E: DEVNUM=001\n" + "E: DEVNAME=" + device->node + "\n" + "E: DEVTYPE=usb_device\n" +
        "A: busnum=" + bus + "\\n\n" + "A: devnum=1\\n\n" + "A: bConfigurationValue=1\\n\n" +
        "A: speed=480\\n\n" + "H: descriptors=" + Hex(Descriptors(device->scanner->Descriptor())) +
        "\n";
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, description.c_str(), &error)) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("cannot add the emulated device: " + message);
    }
    // The testbed wrote the node as a plain file; it becomes the FIFO the emulator signals on.
    std::string fifo = root_ + device->node;
    device->nodeFile = fifo;
    unlink(fifo.c_str());
    if (mkfifo(fifo.c_str(), 0666) != 0)
        throw std::runtime_error("mkfifo " + fifo);
    device->emulator = std::make_unique<UsbfsEmulator>(*device->scanner, fifo);
    devices_.push_back(std::move(device));
    return *devices_.back();
}

void UsbTestbed::Unplug(EmulatedDevice& device) {
    if (!device.plugged)
        return;
    device.plugged = false;
    // The sysfs entry goes first, as with a real unplug: whoever notices the failure of a
    // pending request finds the device gone.
    umockdev_testbed_remove_device(testbed_, device.sysPath.c_str());
    device.scanner->Unplug();
    device.emulator->Disconnect();
}

}  // namespace s120::test

#if defined(__SANITIZE_THREAD__)
// umockdev and GLib are not built with ThreadSanitizer, so it cannot see their own locking
// between the testbed's worker thread and the test's threads.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "race:libumockdev.so\n"
           "race:libglib-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libgio-2.0.so\n";
}
#endif
