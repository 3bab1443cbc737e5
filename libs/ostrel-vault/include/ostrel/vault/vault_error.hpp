#pragma once
// The vault library's one error, with the texts the user sees.

#include "ostrel/vault/vault_texts.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ostrel::vault {

class VaultError : public std::runtime_error {
public:
    enum class Kind { Io, Corrupt, UnsupportedVersion, WrongPassword, Crypto };

    // "io error: {description}", the description as the platform words it.
    static VaultError io(const std::string& description) { return {Kind::Io, std::string(texts::kIoErrorPrefix) + description}; }
    static VaultError corrupt() { return {Kind::Corrupt, "vault file is corrupt or not a ostrel vault"}; }
    static VaultError unsupported_version(std::uint32_t v) {
        return {Kind::UnsupportedVersion, "unsupported vault version " + std::to_string(v)};
    }
    static VaultError wrong_password() { return {Kind::WrongPassword, std::string(texts::kWrongPassword)}; }
    static VaultError crypto() { return {Kind::Crypto, "crypto failure"}; }

    Kind kind() const noexcept { return kind_; }
    std::string text() const { return what(); }

private:
    VaultError(Kind k, const std::string& text) : std::runtime_error(text), kind_(k) {}
    Kind kind_;
};

}  // namespace ostrel::vault
