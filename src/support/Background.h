#pragma once

#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

// The g++ 12 coroutine note, which the places that work around it refer to:
// g++ 12 may destroy twice a temporary made inside a co_await expression (a
// lambda handed on by value, or a value built there) and a parameter the frame
// owns when an exception leaves the coroutine; it mishandles a lambda made
// inside a coroutine that captures the coroutine's parameters, and cannot put
// QStringLiteral's array in a coroutine frame. A temporary with nothing to
// destroy is harmless, so around a co_await the code names what it awaits
// first, lets lambdas capture only pointers into the coroutine's frame (which
// outlives the awaited work), moves a parameter that must survive onto the heap,
// or builds the lambda or the literal in a plain function.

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
// Not a coroutine itself, so fn is handed to the pool before any coroutine
// starts (the g++ 12 note above).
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
