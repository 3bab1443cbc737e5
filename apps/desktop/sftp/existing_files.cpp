/*
 * Reads the "existing" argument and surveys a folder copy before it runs. survey_copy judges the
 * copied folder's own target first, then walks the source tree depth-first with an explicit stack
 * of Pair records. It reads each source folder locally on upload or over SFTP on download, looks
 * up what stands at every entry's target in one batch, and sends each entry through judge_copy.
 * Each entry is then counted as existing, named as a clash, or pushed to be walked. The walk ends
 * once a refusal is set, the stack's memory is bounded by the client's tree_max_path_bytes, and
 * survey_json turns the result into the reply.
 */
#include "sftp/existing_files.hpp"

#include "files/local_file_name.hpp"
#include "sftp/copy_clash.hpp"
#include "sftp/local_walk.hpp"
#include "sftp/remote_kind.hpp"
#include "sftp/remote_path_bound.hpp"
#include "sftp/sftp_client_for.hpp"
#include "sftp/target_kinds.hpp"

#include "ostrel/ssh/file_entry.hpp"

#include <optional>
#include <vector>

namespace ostrel {

namespace {

// A folder waiting on the survey's stack, with the paths on both sides and the path shown to the
// user.
struct Pair {
    std::string source;
    std::string target;
    // 1 for the copied folder; compared with kFolderWalkMaxDepth before a child is pushed.
    std::size_t depth;
    std::string shown;
    bool target_is_folder;  // else nothing is there yet
};

// One source entry: its name as the system or server gives it, its target name, its kind.
struct Source {
    std::string name;
    std::string target_name;
    EntryKind kind;
};

// A folder's entries for the survey; nothing when it may not be read (said in `why`).
struct SourceFolder {
    // Empty when the folder may not be read; an engaged but empty vector is an empty folder.
    std::optional<std::vector<Source>> entries;
    std::string why;
};

// Only a denial becomes a reason in `why`; any other read error throws CommandError.
asio::awaitable<SourceFolder> local_source(asio::thread_pool& pool, const std::string& path) {
    LocalFolder folder = co_await read_local_folder(pool, path);
    SourceFolder out;
    if (folder.denied) {
        out.why = "cannot be read: " + *folder.error;
        co_return out;
    }
    if (folder.error) throw CommandError{*folder.error};
    out.entries.emplace();
    for (auto& e : folder.entries) {
        // Computed before the next line moves e.name; `name` keeps the system's bytes for joining
        // source paths.
        std::string target_name = valid_utf8(e.name);
        out.entries->push_back({std::move(e.name), std::move(target_name), e.kind});
    }
    co_return out;
}

asio::awaitable<SourceFolder> remote_source(const ssh::Client& client, const std::string& path) {
    std::vector<FileEntry> listed;
    std::optional<ssh::SftpError> failed;
    // The failure is stored rather than handled in the catch block, because co_await may not
    // appear inside a handler.
    try {
        listed = co_await ssh::remote_list(client, path);
    } catch (const ssh::SftpError& e) {
        failed = e;
    }
    SourceFolder out;
    if (failed) {
        // A failure that remote_folder_unreadable does not confirm is rethrown as the original
        // SftpError.
        if (!co_await remote_folder_unreadable(client, path)) throw *failed;
        out.why = "cannot be read: " + failed->display();
        co_return out;
    }
    out.entries.emplace();
    for (auto& e : listed) {
        if (!ssh::is_plain_remote_name(e.name)) continue;  // the copy stops at it, naming the reason
        EntryKind kind = co_await listed_kind(client, e, ssh::remote_join(path, e.name));
        std::string name = e.name;
        // A braced list is evaluated left to right, so the source name is copied before it is
        // moved into the target name.
        out.entries->push_back({name, std::move(name), kind});
    }
    co_return out;
}

// The count always grows, but the texts stop at kSurveyNamedMax: 25 clashes give a count of 25 and
// 20 texts.
void add_named(std::uint64_t& count, std::vector<std::string>& texts, std::string text) {
    ++count;
    if (texts.size() < kSurveyNamedMax) texts.push_back(std::move(text));
}

}  // namespace

ExistingFiles read_existing_files(Args& args, ExistingFiles absent) {
    auto v = args.optional_text("existing");
    if (!v) return absent;
    if (*v == "overwrite") return ExistingFiles::Overwrite;
    if (*v == "skip") return ExistingFiles::Skip;
    args.fail("existing", "expected \"overwrite\" or \"skip\"");
}

asio::awaitable<CopySurvey> survey_copy(asio::thread_pool& pool, ssh::Client client, const CopyArgs& copy) {
    const bool up = copy.direction == CopyDirection::Upload;
    CopySurvey survey;
    const std::string root_target = copy.target();
    // (No co_await inside a conditional expression: GCC destroys its result twice.)
    EntryKind root_there;
    if (up) root_there = co_await remote_entry_kind(client, root_target);
    else root_there = co_await local_entry_kind(pool, root_target);
    const std::string shown = valid_utf8(copy.named());
    // The copied folder is judged as a folder; a clash there sets `refused` and ends the survey
    // with every count at zero.
    const CopyVerdict root = judge_copy(EntryKind::Folder, root_there);
    if (root.step == CopyStep::Clash) {
        survey.refused = clash_text(shown, root.why);
        co_return survey;
    }
    // An upload's remote paths the server could not take refuse the copy, as its walk would.
    std::ptrdiff_t extra = 0;
    // Taken once for the root target and passed to every path check below.
    if (up) extra = co_await remote_resolved_extra(client, root_target);
    // Only an upload is checked, and only the first refusal is kept; once it is set, the while
    // loop stops.
    auto refuses = [&](const std::string& path, std::string_view name) {
        if (!up || survey.refused) return;
        survey.refused = remote_path_refusal(path, name, extra);
    };
    refuses(root_target, copy.named());
    // The copied folder starts at depth 1; its target counts as a folder only for Walk, since Make
    // means nothing is there.
    std::vector<Pair> stack{{copy.source, root_target, 1, shown, root.step == CopyStep::Walk}};
    const std::size_t max_bytes = client->options().tree_max_path_bytes;
    std::size_t held = 0;
    while (!stack.empty() && !survey.refused) {
        Pair at = std::move(stack.back());
        stack.pop_back();
        // Undoes what was added when this Pair was pushed; std::min keeps the unsigned total from
        // wrapping below zero.
        held -= std::min(held, at.source.size() + at.target.size() + at.shown.size() + sizeof(Pair));
        SourceFolder source;
        if (up) source = co_await local_source(pool, at.source);
        else source = co_await remote_source(client, at.source);
        // An unreadable folder is named once and none of its entries are surveyed.
        if (!source.entries) {
            add_named(survey.cannot_copy, survey.cannot_copy_texts, clash_text(at.shown, source.why));
            continue;
        }
        const std::vector<Source>& entries = *source.entries;
        std::vector<std::string> names;
        names.reserve(entries.size());
        for (const auto& e : entries) names.push_back(e.target_name);
        // When the target folder does not exist yet, every entry's target is Missing and `listed`
        // stays true, so the folder is not reported as unlisted.
        TargetKinds there{std::vector<EntryKind>(entries.size(), EntryKind::Missing), true, {}};
        if (at.target_is_folder && up) there = co_await remote_target_kinds(client, at.target, names);
        else if (at.target_is_folder) there = co_await local_target_kinds(pool, at.target, names);
        if (!there.listed) add_named(survey.unlisted, survey.unlisted_paths, at.shown);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const CopyVerdict verdict = judge_copy(entries[i].kind, there.kinds[i]);
            const std::string& name = entries[i].target_name;
            // Every entry's target path is checked against the server's bound, clashes included.
            refuses(ssh::remote_join(at.target, name), name);
            switch (verdict.step) {
            case CopyStep::Existing: ++survey.existing; break;
            case CopyStep::Clash:
                add_named(survey.cannot_copy, survey.cannot_copy_texts, clash_text(entry_path(at.shown, name), verdict.why));
                break;
            case CopyStep::Make:
            case CopyStep::Walk: {
                if (at.depth >= ssh::kFolderWalkMaxDepth) break;  // the copy refuses the tree, naming it
                // The source side is joined with the name as read, the target side with the target
                // name.
                Pair child{up ? local_join(at.source, entries[i].name) : ssh::remote_join(at.source, entries[i].name),
                           up ? ssh::remote_join(at.target, name) : local_join(at.target, name), at.depth + 1,
                           entry_path(at.shown, name), verdict.step == CopyStep::Walk};
                held += child.source.size() + child.target.size() + child.shown.size() + sizeof(Pair);
                // The limit is shown in MiB: for example, 16777216 bytes shifted right by 20 gives
                // 16.
                if (held > max_bytes)
                    throw CommandError{"the folder tree holds more than " + std::to_string(max_bytes >> 20) +
                                       " MiB of folder paths"};
                stack.push_back(std::move(child));
                break;
            }
            case CopyStep::Copy: break;
            }
        }
    }
    co_return survey;
}

Json survey_json(const CopySurvey& survey) {
    Json out;
    out["existing"] = survey.existing;
    out["cannotCopy"] = survey.cannot_copy;
    out["cannotCopyTexts"] = survey.cannot_copy_texts;
    out["unlisted"] = survey.unlisted;
    out["unlistedPaths"] = survey.unlisted_paths;
    // A survey without a refusal gives JSON null.
    out["refused"] = survey.refused ? Json(*survey.refused) : Json(nullptr);
    return out;
}

}  // namespace ostrel
