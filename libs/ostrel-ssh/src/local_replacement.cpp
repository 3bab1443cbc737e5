#include "ostrel/ssh/local_replacement.hpp"

#include "ostrel/ssh/file_entry.hpp"
#include "ostrel/ssh/os_error.hpp"
#include "ostrel/ssh/sftp_client.hpp"
#include "ostrel/ssh/temp_name.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace ostrel::ssh {

namespace {

[[noreturn]] void fail_io(std::string description) { throw SftpError(SftpError::Kind::Io, std::move(description)); }

// Puts `from` at `to` only where nothing is there: renameat2's RENAME_NOREPLACE, or, on a file
// system without it, a hard link and the removal of `from`. False when something is there.
bool rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) fail_io(last_os_error_text());
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return false;
        fail_io(last_os_error_text());
    }
    ::unlink(from.c_str());
    return true;
}

bool others_in_sticky_folder(const std::string& target, const struct stat& st) {
    const uid_t user = ::geteuid();
    if (user == 0 || st.st_uid == user) return false;
    const std::filesystem::path parent = std::filesystem::path(target).parent_path();
    struct stat folder {};
    if (::stat(parent.empty() ? "." : parent.c_str(), &folder) != 0) return false;
    return (folder.st_mode & S_ISVTX) != 0 && folder.st_uid != user;
}

}  // namespace

LocalReplacement::LocalReplacement(std::string target, unsigned mode, IfTargetExists if_exists)
    : target_(std::move(target)), if_exists_(if_exists) {
    struct stat st {};
    bool keep_mode = false;
    if (::lstat(target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) fail_io(os_error_text(EISDIR));
        if (if_exists_ == IfTargetExists::Keep) throw TargetKept(target_);
        keep_mode = S_ISREG(st.st_mode);
        // A read-only file, or one this user may not write, was never replaced by a copy before,
        // and is not now.
        if (keep_mode && ((st.st_mode & 0222) == 0 ||
                          (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES)))
            throw TargetNotReplaced::read_only(SftpError::Kind::Io, target_);
        // Another user's file in a sticky folder may be replaced only by its owner, the folder's
        // owner or root: the rename would be refused once the file is whole.
        if (keep_mode && others_in_sticky_folder(target_, st))
            throw TargetNotReplaced::others_in_sticky_folder(SftpError::Kind::Io, target_);
    }
    // O_EXCL never opens what is there already, a link included.
    for (int attempt = 0; fd_ < 0; ++attempt) {
        // The copy's own name, recorded before the file can exist.
        const std::string id = new_copy_id();
        temp_ = temp_name_beside(target_, id);
        record_ = CopyRecord::write(id, {false, {}, target_, temp_, {}});
        record_->may_leave(CopyRecord::kTemp);
        // A replacing file is private until it has the old file's bits, which may be narrower
        // than a new file's: nobody can open it in between.
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                     static_cast<mode_t>(keep_mode ? 0600 : mode));
        if (fd_ < 0) record_->gone(CopyRecord::kTemp);  // nothing was made
        if (fd_ < 0 && (errno != EEXIST || attempt >= 8)) {
            const int err = errno;
            temp_.clear();
            if (err == EACCES && keep_mode)
                fail_io("no new file can be made beside " + valid_utf8(target_) + " (" + os_error_text(err) +
                        "): the file is never written in place, so it was left as it was");
            fail_io(os_error_text(err));
        }
    }
    if (!keep_mode) return;
    // What differs of the old file's group first (a change of group may clear set-id bits), then
    // of its bits.
    struct stat made {};
    const bool known = ::fstat(fd_, &made) == 0;
    std::string failed;
    if ((!known || made.st_gid != st.st_gid) && ::fchown(fd_, static_cast<uid_t>(-1), st.st_gid) != 0)
        failed = "its group (" + std::to_string(st.st_gid) + "): " + last_os_error_text();
    else if ((!known || (made.st_mode & 07777) != (st.st_mode & 0777)) && ::fchmod(fd_, st.st_mode & 0777) != 0)
        failed = "its permissions: " + last_os_error_text();
    if (!failed.empty()) {
        ::close(fd_);
        fd_ = -1;
        remove_temp();
        throw TargetNotReplaced::attributes_refused(SftpError::Kind::Io, target_, failed);
    }
}

LocalReplacement::~LocalReplacement() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) remove_temp();
}

void LocalReplacement::remove_temp() {
    if (temp_.empty()) return;
    if (::unlink(temp_.c_str()) == 0 || errno == ENOENT) record_->gone(CopyRecord::kTemp);
    temp_.clear();
}

void LocalReplacement::commit() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) fail_io(last_os_error_text());
    if (if_exists_ == IfTargetExists::Keep) {
        if (!rename_no_replace(temp_, target_)) throw TargetKept(target_);
    } else if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        fail_io(last_os_error_text());
    }
    committed_ = true;
    record_->gone(CopyRecord::kTemp);  // it is the target now
}

}  // namespace ostrel::ssh
