#pragma once
// The pseudo terminal of a local shell: its master side and the views the reader and writer
// threads hold of it.
//
// The master descriptor is shared by the owner (the session task: resize, keeps the terminal
// open), the output reader and the input writer, and is closed when the last of them lets go;
// closing it hangs up the terminal, which ends the shell attached to it. So that the owner's
// release is never held up by a thread blocked on the terminal, the reader and the writer wait
// with poll on the master and on a release pipe whose write end only the owner holds: dropping
// the owner wakes them, they return "end", let go, and the descriptor closes.
//
// Every descriptor is opened close-on-exec, so no other program started by this process keeps
// the terminal open.

#include "ostrel/local/unique_fd.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace ostrel::local {

// A terminal dimension limited to [1, 65535].
std::uint16_t clamp_pty_dimension(std::uint32_t n) noexcept;

class PtyMaster;
struct OpenedPty;

namespace detail {
struct PtyShared;

// A view of the terminal shared with its owner, the only one that makes views; one made by
// default holds nothing.
class PtyView {
public:
    PtyView() = default;

protected:
    friend class ostrel::local::PtyMaster;
    explicit PtyView(std::shared_ptr<PtyShared> s) : shared_(std::move(s)) {}
    std::shared_ptr<PtyShared> shared_;
};
}  // namespace detail

// Reads the shell's output.
class PtyReader : public detail::PtyView {
public:
    using PtyView::PtyView;
    // Blocks until output is available. Returns the number of bytes read into `buf`, or 0 at the
    // end: the terminal's other side is closed (EIO), the owner released the terminal, or the
    // read failed.
    std::size_t read(std::span<std::byte> buf);
};

// Writes the shell's input.
class PtyWriter : public detail::PtyView {
public:
    using PtyView::PtyView;
    // Writes all of `bytes`, waiting while the terminal's input is full. False when the write
    // failed or the owner released the terminal first.
    bool write_all(std::span<const std::byte> bytes);
};

// The owner's side of the master. Move-only; destroying it (or `release`) wakes the reader and
// the writer so that they let go of the terminal.
class PtyMaster {
public:
    PtyMaster(PtyMaster&&) noexcept = default;
    PtyMaster& operator=(PtyMaster&&) noexcept = default;
    ~PtyMaster() = default;

    // Sets the terminal size, each dimension limited to [1, 65535]. False when the terminal
    // refused it (the old size stays) or was released.
    bool resize(std::uint32_t cols, std::uint32_t rows) noexcept;

    PtyReader reader() const { return PtyReader(shared_); }
    PtyWriter writer() const { return PtyWriter(shared_); }

    // The owner lets go: the reader and the writer are woken and end, and the descriptor is
    // closed once they have let go too.
    void release() noexcept;

    // The master descriptor, for reading the size back; -1 after `release`.
    int fd() const noexcept;

private:
    friend OpenedPty open_pty(std::uint32_t, std::uint32_t);
    PtyMaster(std::shared_ptr<detail::PtyShared> s, UniqueFd release_write)
        : shared_(std::move(s)), release_write_(std::move(release_write)) {}
    std::shared_ptr<detail::PtyShared> shared_;
    UniqueFd release_write_;
};

struct OpenedPty {
    PtyMaster master;
    UniqueFd slave;  // the shell's side; close it once the shell has started
};

// Opens a pseudo terminal of cols x rows, each limited to [1, 65535]. Throws PtyError.
OpenedPty open_pty(std::uint32_t cols, std::uint32_t rows);

}  // namespace ostrel::local
