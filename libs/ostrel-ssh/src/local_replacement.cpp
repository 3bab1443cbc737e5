#include "ostrel/ssh/local_replacement.hpp"

#include "ostrel/ssh/os_error.hpp"
#include "ostrel/ssh/sftp_client.hpp"
#include "ostrel/ssh/temp_name.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel::ssh {

namespace {

[[noreturn]] void fail_io(std::string description) { throw SftpError(SftpError::Kind::Io, std::move(description)); }

}  // namespace

LocalReplacement::LocalReplacement(std::string target, unsigned mode) : target_(std::move(target)) {
    struct stat st {};
    bool keep_mode = false;
    if (::lstat(target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) fail_io(os_error_text(EISDIR));
        keep_mode = S_ISREG(st.st_mode);
    }
    // O_EXCL never opens what is there already, a link included.
    for (int attempt = 0; fd_ < 0; ++attempt) {
        temp_ = temp_name_beside(target_);
        // A replacing file is private until it has the old file's bits, which may be narrower
        // than a new file's: nobody can open it in between.
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                     static_cast<mode_t>(keep_mode ? 0600 : mode));
        if (fd_ < 0 && (errno != EEXIST || attempt >= 8)) {
            temp_.clear();
            fail_io(last_os_error_text());
        }
    }
    if (keep_mode && ::fchmod(fd_, st.st_mode & 0777) != 0) {
        const std::string why = last_os_error_text();
        ::close(fd_);
        fd_ = -1;
        ::unlink(temp_.c_str());
        fail_io(why);
    }
}

LocalReplacement::~LocalReplacement() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void LocalReplacement::commit() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) fail_io(last_os_error_text());
    if (::rename(temp_.c_str(), target_.c_str()) != 0) fail_io(last_os_error_text());
    committed_ = true;
}

}  // namespace ostrel::ssh
