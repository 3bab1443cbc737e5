#pragma once
// What a folder copy does with files that exist already at their target: replace them
// ("overwrite") or leave them as they are ("skip"); and the survey of what a copy would meet,
// taken before it starts so that the user can choose: the files it would find at their target, the
// entries it cannot copy (name clashes, source folders that may not be read), and the receiving
// folders that may not be listed (their names are looked up one by one).

#include "lib/command.hpp"
#include "sftp/copy_args.hpp"

#include "ostrel/ssh/sftp_ops.hpp"

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// The optional argument "existing": "overwrite" or "skip"; `absent` when it is missing or null.
// Any other value answers the argument error.
ExistingFiles read_existing_files(Args& args, ExistingFiles absent);

// How many texts of each kind a survey keeps; the counts go on past them.
inline constexpr std::size_t kSurveyNamedMax = 20;

struct CopySurvey {
    std::uint64_t existing = 0;     // source files whose target holds a file (or a link to one)
    std::uint64_t cannot_copy = 0;  // entries left out: "{path}: {why}" (sftp/copy_clash.hpp)
    std::vector<std::string> cannot_copy_texts;
    std::uint64_t unlisted = 0;  // receiving folders that may not be listed, by their shown path
    std::vector<std::string> unlisted_paths;
    // The copy would be refused with this text before anything is written: the copied folder's own
    // target is no folder (a file, a link), or an upload's remote path is longer than the server
    // can take (sftp/remote_path_bound.hpp). The survey stops there.
    std::optional<std::string> refused;
};

// Walks the source tree of the folder `copy` names, as the copy would (links not followed), and
// each receiving folder that exists already; judges each entry as the copy does (judge_copy).
// Paths are named from the copied folder's name on. A source folder that cannot be read for
// another reason than its rights, or a lost connection, throws (SftpError or CommandError).
asio::awaitable<CopySurvey> survey_copy(asio::thread_pool& pool, ssh::Client client, const CopyArgs& copy);

// {"existing": n, "cannotCopy": n, "cannotCopyTexts": [...], "unlisted": n, "unlistedPaths": [...],
//  "refused": text or null}
Json survey_json(const CopySurvey& survey);

}  // namespace ostrel
