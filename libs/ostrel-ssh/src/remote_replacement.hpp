#pragma once
// The remote file an upload writes: a new file under a temporary name beside the target
// (temp_name_beside), put in the target's place only once it is whole. The one owner of the
// remote replace: it opens the new file beside the target, commits it over the target, and drops
// it (removes the temporary file) when the copy ends without a commit.
//
// The OPEN (create, exclusive, private 0600) goes out with an LSTAT of the target in one round
// trip; the OPEN makes a new file or fails, so it never writes through a link or into someone
// else's file. A link at the target is replaced itself; a replaced regular file's permission bits
// pass to the new one. The commit is the server's posix-rename where offered, a plain rename when
// there was no target, and otherwise steps that keep the old file until the new one is in place.

#include "sftp_answers.hpp"

#include "ostrel/chan.hpp"

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ostrel::ssh::detail {

class RemoteReplacement {
public:
    RemoteReplacement(std::shared_ptr<SftpClient> client, std::string target);
    // Drops the replacement.
    ~RemoteReplacement() { drop(); }
    RemoteReplacement(const RemoteReplacement&) = delete;
    RemoteReplacement& operator=(const RemoteReplacement&) = delete;

    // Sends the target's LSTAT and the new file's OPEN in one batch; `first`, when set, gets the
    // handle the moment it arrives, on the client's thread, while the copy still waits for it.
    void send_open(std::function<void(RemoteHandle&)> first);
    // Waits for the OPEN's answer: the handle to write, or a failure (Sftp).
    asio::awaitable<std::unique_ptr<RemoteHandle>> opened();

    // Sent before the close of the new file: the attributes it is to end with.
    void send_final_attrs(const RemoteHandle& handle);
    // Once the server has confirmed every write and the close: sends the request that puts the
    // file in the target's place, where one request does it. Quick; on the client's thread.
    void send_commit();
    // Puts the file in the target's place: waits for the request sent_commit() sent, or does it
    // in steps. Throws SftpError; the target then holds the old file.
    asio::awaitable<void> commit();

    // Removes the temporary file, without waiting, unless it was committed: the target stays as it
    // was. The copy drops it when it ends; its requests may still be answered after that.
    void drop();

    const std::string& target() const { return target_; }
    const std::string& temp() const { return temp_; }

private:
    // What the target's LSTAT said; filled in by its answer, which comes before the OPEN's (the
    // server answers in order).
    struct AtOpen {
        std::mutex mu;
        bool answered = false;
        bool exists = false;  // false only when the server said there is no such file
        bool is_dir = false;
        std::optional<std::uint32_t> regular_file_permissions;  // a regular file's permission bits
    };

    asio::awaitable<void> replace_in_steps();

    std::shared_ptr<SftpClient> client_;
    std::string target_;
    std::string temp_;  // the name the file is written under until it is whole
    bool posix_rename_;
    std::shared_ptr<AtOpen> at_open_ = std::make_shared<AtOpen>();
    std::optional<Receiver<OpenAnswer>> open_;
    bool in_place_ = false;  // the target itself is written: no new file could be made beside it
    bool commit_sent_ = false;
    Sender<SftpAnswer> commit_tx_;
    Receiver<SftpAnswer> committed_;
    bool live_ = false;  // a temporary file may be there
};

}  // namespace ostrel::ssh::detail
