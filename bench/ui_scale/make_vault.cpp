// Writes a vault file of N credentials under a master password, as the program saves it:
// the ui-scale benchmark's fixture (adding 10,000 credentials one call at a time would take
// minutes of set-up).
//
//   ui_scale_make_vault PATH MASTER COUNT
#include "ostrel/new_id.hpp"
#include "ostrel/vault/vault_file.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PATH MASTER COUNT\n", argv[0]);
        return 2;
    }
    using namespace ostrel::vault;
    const long count = std::strtol(argv[3], nullptr, 10);
    CredentialMap entries;
    for (long i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "cred-%05ld", i);
        std::string id = ostrel::new_id();
        entries.emplace(id, CredentialEntry{id, ostrel::SecretBuffer(name), ostrel::SecretBuffer("ops"),
                                            ostrel::SecretBuffer("secret")});
    }
    try {
        save_vault_file(entries, argv[1], argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
