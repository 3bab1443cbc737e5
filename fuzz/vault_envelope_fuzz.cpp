// The vault file's outer document (the envelope), as read before any key is derived.
//
// Input: the first byte picks the use of the rest. Even: the rest is the file; an envelope that
// is read is written and reads back the same. Odd: the rest is the value of an unknown member of
// a valid envelope; when skippable_value holds, the envelope must still be read.

#include "fuzz_support.hpp"
#include "ostrel/vault/vault_format.hpp"

using namespace ostrel;
using namespace ostrel::vault;

namespace {

bool same(const Envelope& a, const Envelope& b) {
    return a.magic == b.magic && a.version == b.version && a.kdf.algorithm == b.kdf.algorithm &&
           a.kdf.m_cost_kib == b.kdf.m_cost_kib && a.kdf.t_cost == b.kdf.t_cost && a.kdf.p_cost == b.kdf.p_cost &&
           a.kdf.salt_hex == b.kdf.salt_hex && a.nonce_hex == b.nonce_hex && a.ciphertext_hex == b.ciphertext_hex;
}

constexpr std::string_view kHead =
    R"({"magic": "ostrel-vault", "version": 1, "kdf": {"algorithm": "argon2id", "m_cost_kib": 8, "t_cost": 1,)"
    R"( "p_cost": 1, "salt_hex": "00112233445566778899aabbccddeeff"}, "nonce_hex": "00", "ciphertext_hex": "00",)"
    R"( "unknown": )";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const bool member_value = in.u8() & 1;
    const std::string_view rest = in.rest();

    if (member_value) {
        if (!fuzz::skippable_value(rest)) return 0;
        fuzz::check(read_envelope(std::string(kHead) + std::string(rest) + "}").has_value(),
                    "an unknown member's well-formed value was not skipped", rest);
        return 0;
    }
    auto envelope = read_envelope(rest);
    if (!envelope) return 0;
    const std::string written = write_envelope(*envelope);
    fuzz::check(fuzz::is_utf8(written), "the written envelope is not valid UTF-8", written);
    auto again = read_envelope(written);
    fuzz::check(again && same(*again, *envelope), "the written envelope reads back different", written);
    return 0;
}
