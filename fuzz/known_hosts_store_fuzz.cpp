// known_hosts.json as the host-key store reads it (see store_check.hpp for the input).
//
// Checks: a file that loads is saved as valid UTF-8 and loads back to the same records; an
// unknown member holding any well-formed value is skipped.

#include "known_hosts/host_key_store.hpp"
#include "store_check.hpp"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::store_case(
        data, size, fuzz::scratch_dir() / "known_hosts.json", "{\"hosts\": {}",
        [](const std::filesystem::path& p) { return host_store_load(p); },
        [](const HostKeyStore& s) { return host_store_save(s); },
        [](const HostKeyStore& s) { return s.hosts; });
}
