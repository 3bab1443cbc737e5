// The vault's inner document (the decrypted plaintext), read in place.
//
// Input: the plaintext. The buffer holds exactly the plaintext and the reader's end mark, so a read
// past it is seen by AddressSanitizer. Checks: what is read is written as valid UTF-8 and reads
// back the same.

#include "vault_entries_check.hpp"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SecretBuffer plaintext;
    plaintext.reserve(size + 1);
    plaintext.append(std::string_view(reinterpret_cast<const char*>(data), size));
    auto entries = vault::parse_vault_entries(plaintext);
    fuzz::check(plaintext.empty(), "the plaintext was not wiped");
    if (entries) fuzz::check_entries_round_trip(*entries);
    return 0;
}
