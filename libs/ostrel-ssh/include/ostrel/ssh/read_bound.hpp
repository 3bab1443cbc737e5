#pragma once
// Where a download stops asking for fresh pieces: at the size the file had when it was opened,
// with one read at that size to see the end. Pieces below that size ask for no more than is left
// before it, so they come back whole and the read that sees the end can go out with them. A piece that brings bytes past that size
// means the file has grown: from then on there is no bound and the copy reads on until the end,
// as it does for a file whose size is not known.

#include <algorithm>
#include <cstdint>
#include <optional>

namespace ostrel::ssh {

class ReadBound {
public:
    explicit ReadBound(std::optional<std::uint64_t> size) : size_(size) {}

    bool known() const { return size_.has_value(); }

    // True while a fresh read at `offset` may go out.
    bool may_ask(std::uint64_t offset) const { return !size_ || offset <= *size_; }

    // How much a fresh read at `offset` asks for, at most `piece`.
    std::uint32_t length_at(std::uint64_t offset, std::uint32_t piece) const {
        if (!size_ || offset >= *size_) return piece;
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(piece, *size_ - offset));
    }

    // Bytes arrived up to `end` (exclusive).
    void on_data(std::uint64_t end) {
        if (size_ && end > *size_) size_.reset();
    }

    void drop() { size_.reset(); }

private:
    std::optional<std::uint64_t> size_;
};

}  // namespace ostrel::ssh
