#pragma once

#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace Background {

namespace detail {
template<typename R>
struct Outcome
{
    std::optional<R> value;
    std::exception_ptr error;
};
template<>
struct Outcome<void>
{
    std::exception_ptr error;
};

template<typename R>
QCoro::Task<R> finish(QFuture<Outcome<R>> future)
{
    Outcome<R> outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*outcome.value);
}
} // namespace detail

// Runs fn on the thread pool and hands its result back to the awaiting
// coroutine. An exception keeps its own type and text: QtConcurrent would wrap
// anything that is not a QException into a QUnhandledException that says only
// "std::exception".
// Not a coroutine itself: g++ 12 destroys a lambda that captures a coroutine's
// parameter twice, so fn is handed to the pool before any coroutine starts.
template<typename F>
QCoro::Task<std::invoke_result_t<F>> run(F fn)
{
    using R = std::invoke_result_t<F>;
    return detail::finish<R>(QtConcurrent::run([fn = std::move(fn)]() mutable {
        detail::Outcome<R> result;
        try {
            if constexpr (std::is_void_v<R>)
                fn();
            else
                result.value.emplace(fn());
        } catch (...) {
            result.error = std::current_exception();
        }
        return result;
    }));
}

} // namespace Background
