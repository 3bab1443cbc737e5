#pragma once
// A FIFO planted where the program reads a file, and a way to call a command that might block on
// it without hanging the test: if no answer comes in time, a writer opens and closes the FIFO so
// that a reader blocked on it returns, and the test gets nothing.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <stdexcept>

namespace ostrel::test {

inline void make_fifo(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
}

template <class F>
auto answer_without_blocking(const std::filesystem::path& fifo, F call) -> std::optional<decltype(call())> {
    auto answer = std::async(std::launch::async, std::move(call));
    if (answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return answer.get();
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    answer.wait();
    return std::nullopt;
}

}  // namespace ostrel::test
