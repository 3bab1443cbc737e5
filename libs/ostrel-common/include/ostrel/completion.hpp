#pragma once
// A type-erased, move-only completion handler that resumes on the handler's own executor.
// Lets the channel keep waiting receivers and senders of any Asio completion token.

#include <asio/associated_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/system_executor.hpp>

#include <memory>
#include <tuple>
#include <utility>

namespace ostrel {

template <class... Args>
class Completion {
public:
    Completion() = default;

    template <class Handler>
    explicit Completion(Handler&& h)
        : impl_(std::make_unique<Impl<std::decay_t<Handler>>>(std::forward<Handler>(h))) {}

    explicit operator bool() const noexcept { return impl_ != nullptr; }

    // Posts the handler with the given values to its executor; the handler never runs inline.
    void complete(Args... args) {
        auto impl = std::move(impl_);
        impl->post(std::move(args)...);
    }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void post(Args... args) = 0;
    };

    template <class Handler>
    struct Impl final : Base {
        using Executor = asio::associated_executor_t<Handler, asio::system_executor>;
        explicit Impl(Handler&& h)
            : work(asio::get_associated_executor(h, asio::system_executor())), handler(std::move(h)) {}
        void post(Args... args) override {
            auto ex = work.get_executor();
            asio::post(ex, [h = std::move(handler), values = std::make_tuple(std::move(args)...)]() mutable {
                std::apply(std::move(h), std::move(values));
            });
            work.reset();
        }
        asio::executor_work_guard<Executor> work;
        Handler handler;
    };

    std::unique_ptr<Base> impl_;
};

}  // namespace ostrel
