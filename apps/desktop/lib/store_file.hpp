#pragma once
// The procedure the two JSON stores share: a missing file (or a folder on its path that is
// missing or is a file) reads as nothing; an unreadable one is an error, and so is, where the store
// asks for it, a link whose target is missing ("it is a link to {target}, which does not exist"); a save first removes the
// temporary files that interrupted saves left, then writes pretty JSON to a temporary sibling of
// its own, "….json.tmp." and six random characters (0600, fsynced), and renames it over the
// file, creating missing folders (0700). A file that is a symbolic link is written through: the
// link stays and the temporary sibling goes beside the file it points to. A store of the data
// directory makes and holds that folder first (hold_data_dir_for_write): a save into a data
// directory that another program holds fails and writes nothing.

#include "lib/json.hpp"
#include "ostrel/atomic_file.hpp"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace ostrel {

namespace json_read {
class Decoder;
}

// A store that could not be loaded: the OS error text, or the JSON reader's positioned message.
struct StoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What a link whose target does not exist reads as.
enum class LinkToNothing { Empty, Error };

// Reads the file's JSON text with `root` as the decoder of its value; a file that does not exist
// leaves the decoder unused. Throws StoreError for other read failures and with the reader's
// positioned message.
void load_store_file(const std::filesystem::path& path, json_read::Decoder& root,
                     LinkToNothing dangling = LinkToNothing::Empty);

// Writes the value pretty (two spaces, no final line break) through the temporary sibling. A
// failure names the file: "cannot save connections.json: {OS error text}".
FileResult save_store_file(const std::filesystem::path& path, const Json& value);

}  // namespace ostrel
