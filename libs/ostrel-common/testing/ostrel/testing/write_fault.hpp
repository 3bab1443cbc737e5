#pragma once
// A folder whose writes fail the way a user meets it, for tests of failed saves.
//
//   FaultyFolder disk(dir.path);             // before anything is written into the folder
//   disk.start(WriteFault::FullDisk);        // every write into it fails now
//   ... a save answers disk.os_text() ...
//   disk.stop();                             // writable again, the earlier content as it was
//
// Where the process may mount (root), a small tmpfs is mounted on the folder for the object's
// life: a full disk is that tmpfs filled up to its last byte ("No space left on device"), a
// read-only folder is the tmpfs remounted read-only ("Read-only file system"). Elsewhere a
// read-only folder is the folder's mode 0500 ("Permission denied"; `available` is false for a
// root that cannot mount, which no mode stops), and a full disk is a file-size limit of the
// whole process ("File too large").

#include "ostrel/testing/file_size_limit.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ostrel::test {

enum class WriteFault { ReadOnlyFolder, FullDisk };

inline std::string_view write_fault_name(WriteFault f) {
    return f == WriteFault::ReadOnlyFolder ? "read-only folder" : "full disk";
}

class FaultyFolder {
public:
    explicit FaultyFolder(std::filesystem::path folder, std::size_t bytes = 4 << 20) : folder_(std::move(folder)) {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~FaultyFolder() {
        stop();
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    FaultyFolder(const FaultyFolder&) = delete;
    FaultyFolder& operator=(const FaultyFolder&) = delete;

    // Whether the fault can be made here (a read-only folder needs a mount or a user who is not
    // root).
    bool available(WriteFault f) const { return f == WriteFault::FullDisk || mounted_ || ::geteuid() != 0; }

    // Whether the fault is made on a real small disk rather than by a mode or a limit.
    bool real() const { return mounted_; }

    void start(WriteFault f) {
        stop();
        fault_ = f;
        if (f == WriteFault::ReadOnlyFolder) {
            if (mounted_) remount(MS_RDONLY);
            else std::filesystem::permissions(folder_, std::filesystem::perms(0500));
        } else if (mounted_) {
            fill();
        } else {
            limit_ = std::make_unique<FileSizeLimit>(0);
        }
    }

    void stop() {
        if (!fault_) return;
        if (*fault_ == WriteFault::ReadOnlyFolder) {
            if (mounted_) remount(0);
            else std::filesystem::permissions(folder_, std::filesystem::perms(0700));
        } else {
            limit_.reset();
            std::error_code ec;
            std::filesystem::remove(filler(), ec);
        }
        fault_.reset();
    }

    // The operating system's text of the failure that a write meets while `f` is on.
    std::string os_text(WriteFault f) const {
        if (f == WriteFault::ReadOnlyFolder)
            return mounted_ ? "Read-only file system (os error 30)" : "Permission denied (os error 13)";
        return mounted_ ? "No space left on device (os error 28)" : "File too large (os error 27)";
    }

private:
    std::filesystem::path filler() const { return folder_ / ".filler"; }

    void remount(unsigned long flags) {
        if (::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV | flags, nullptr) != 0)
            throw std::system_error(errno, std::generic_category(), "remount " + folder_.string());
    }

    // Writes until the disk has no byte left.
    void fill() {
        const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) throw std::system_error(errno, std::generic_category(), "fill " + folder_.string());
        std::vector<char> block(64 * 1024, 'x');
        for (std::size_t size = block.size(); size > 0;)
            if (::write(fd, block.data(), size) < 0) size /= 2;
        ::close(fd);
    }

    std::filesystem::path folder_;
    bool mounted_ = false;
    std::optional<WriteFault> fault_;
    std::unique_ptr<FileSizeLimit> limit_;
};

}  // namespace ostrel::test
