// The strict Base64 decoder of the page's `dataB64` texts.
//
// Input: the text. Checks against libsodium's decoder (the original variant with padding, nothing
// ignored), which is written apart from ours: on ASCII texts both accept the same texts and give
// the same bytes (libsodium takes some bytes above 0x7F for symbols, so those texts are only
// required to be refused); what is accepted encodes back to the same text, and the input's bytes
// survive an encode and a decode.

#include "fuzz_support.hpp"
#include "lib/base64.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::vector<std::uint8_t> theirs(size / 4 * 3 + 3);
    std::size_t theirs_len = 0;
    const char* end = nullptr;
    const bool sodium_ok = ascii && sodium_base642bin(theirs.data(), theirs.size(), text.data(), text.size(), nullptr,
                                             &theirs_len, &end, sodium_base64_VARIANT_ORIGINAL) == 0 &&
                           end == text.data() + text.size();

    auto ours = base64_decode(text);
    if (auto* bytes = std::get_if<Bytes>(&ours)) {
        fuzz::check(sodium_ok, "accepted a text that libsodium refuses", text);
        fuzz::check(Bytes(theirs.begin(), theirs.begin() + static_cast<std::ptrdiff_t>(theirs_len)) == *bytes,
                    "decoded other bytes than libsodium", text);
        fuzz::check(base64_encode(*bytes) == text, "an accepted text is not the encoding of its bytes", text);
    } else {
        fuzz::check(!sodium_ok, "refused an ASCII text that libsodium accepts", text);
        fuzz::check(!std::get<std::string>(ours).empty(), "a refusal without a text");
    }

    auto back = base64_decode(base64_encode(fuzz::as_bytes(text)));
    auto* again = std::get_if<Bytes>(&back);
    fuzz::check(again && std::string_view(reinterpret_cast<const char*>(again->data()), again->size()) == text,
                "bytes do not survive an encode and a decode", text);
    return 0;
}
