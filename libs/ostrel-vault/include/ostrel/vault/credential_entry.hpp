#pragma once
// One stored credential and the map of them that a vault holds. The name, user name and secret
// live in wiping buffers, so every release of an entry (lock, replace, remove, a saving snapshot
// done with, a duplicate dropped while reading, a failed read) overwrites them with zeros over
// their whole capacity. The id is an ordinary text.

#include "ostrel/secret.hpp"

#include <map>
#include <string>

namespace ostrel::vault {

struct CredentialEntry {
    std::string id;
    SecretBuffer name;
    SecretBuffer username;
    SecretBuffer secret;

    CredentialEntry clone() const { return {id, name.clone(), username.clone(), secret.clone()}; }
};

// Credentials by id, ascending by the bytes of the id.
using CredentialMap = std::map<std::string, CredentialEntry>;

// Overwrites the name, user name and secret with zeros and releases their memory; the id stays.
void wipe_credential_entry(CredentialEntry& entry) noexcept;

// A deep copy, each entry stored under a copy of its own id.
CredentialMap clone_entries(const CredentialMap& entries);

}  // namespace ostrel::vault
