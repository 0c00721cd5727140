// The settings file: any bytes through the parser, then through the settings store into the
// context initialisation that reads the register overrides.
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "model/context_initialization.h"
#include "model/registry_settings.h"
#include "model/scanner_context.h"
#include "platform/posix/reg_file.h"
#include "platform/posix/reg_file_settings_store.h"

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<s120::posix::RegKey> keys = s120::posix::ParseRegFile(bytes);
    for (const s120::posix::RegKey& key : keys) {
        Require(!key.path.empty());
        Require(key.path.back() != '\\');
        // A repeated name keeps its first place: names are unique within a key.
        std::set<std::string> names;
        for (const s120::posix::RegValue& value : key.values)
            Require(names.insert(value.name).second);
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        for (size_t j = i + 1; j < keys.size(); ++j)
            Require(!s120::posix::SameKeyPath(keys[i].path, keys[j].path));
    }

    s120::posix::RegFileSettingsStore store =
        s120::posix::RegFileSettingsStore::FromText(std::string(bytes));
    s120::ScannerContext context;
    s120::InitializeContext(context, store);
    s120::InitializeRegisterLists(context);
    (void)s120::RegModifyEnabled(store);
    return 0;
}
