#pragma once
// Tests: a copy's coroutine run to its end on the runtime, and the text of the SftpError it ends
// with.

#include "ostrel/runtime.hpp"
#include "ostrel/ssh/sftp_ops.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <string>
#include <utility>

namespace ostrel::ssh::test {

template <class T>
T run(Runtime& rt, asio::awaitable<T> a) {
    return asio::co_spawn(rt.executor(), std::move(a), asio::use_future).get();
}

// The display text of the SftpError that `a` throws ("" when it succeeds).
template <class T>
std::string failure_of(Runtime& rt, asio::awaitable<T> a) {
    try {
        run(rt, std::move(a));
    } catch (const SftpError& e) {
        return e.display();
    }
    return "";
}

}  // namespace ostrel::ssh::test
