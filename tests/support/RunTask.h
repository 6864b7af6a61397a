#pragma once

#include <QCoroTask>

#include <exception>

// QCoro 0.8's waitFor() never returns when the task throws (its helper skips
// quitting the loop), so failures are caught inside the loop and rethrown here.
namespace SupportTest {

template<typename T>
QCoro::Task<T> catching(QCoro::Task<T> task, std::exception_ptr *error)
{
    try {
        co_return co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    co_return T{};
}

inline QCoro::Task<> catching(QCoro::Task<> task, std::exception_ptr *error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
}

template<typename T>
T run(QCoro::Task<T> task)
{
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(catching(std::move(task), &error));
        if (error)
            std::rethrow_exception(error);
    } else {
        T result = QCoro::waitFor(catching(std::move(task), &error));
        if (error)
            std::rethrow_exception(error);
        return result;
    }
}

} // namespace SupportTest
