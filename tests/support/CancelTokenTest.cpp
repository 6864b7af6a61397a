/*
 * Exercises cancellation and background work, which both cross threads. Copies of a token share
 * one cancelled state, and a callback registered on it is tied to a context object: the context's
 * lifetime decides whether it runs, the context's thread where. The background tests then check
 * that a result or an exception comes back unchanged and that the captures of the work are
 * released once.
 */
#include "support/Background.h"
#include "support/CancelToken.h"
#include "support/PlatformError.h"

#include "testlib/TestKit.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <thread>

namespace {

TEST(CancelToken, CallbacksRunOnceWhetherRegisteredBeforeOrAfterTheCancel)
{
    QObject context;
    CancelToken token;
    int before = 0;
    int after = 0;
    // Token and context live in this thread, so the callback fires inside cancel() itself; the
    // counter is checked below without waiting for an event loop.
    token.onCancel(&context, [&before] { ++before; });
    EXPECT_FALSE(token.isCancelled());
    EXPECT_NO_THROW(token.throwIfCancelled());

    // cancel() is const and acts on the shared state, so cancelling the copy cancels the original.
    // The second call must not run the callback again.
    const CancelToken copy = token;
    copy.cancel();
    copy.cancel();
    EXPECT_EQ(before, 1);
    EXPECT_TRUE(token.isCancelled());
    EXPECT_THROW(token.throwIfCancelled(), CancelledError);

    // The cancel is already over, so the callback has to run during the registration.
    token.onCancel(&context, [&after] { ++after; });
    EXPECT_EQ(after, 1);
    EXPECT_FALSE(CancelToken().isCancelled()) << "a fresh token shares nothing";
}

TEST(CancelToken, NeverCallsBackIntoAContextThatIsGone)
{
    CancelToken token;
    int calls = 0;
    {
        QObject context;
        token.onCancel(&context, [&calls] { ++calls; });
    }
    // The context died with the block above; a callback that still ran would raise the count to 1.
    token.cancel();
    EXPECT_EQ(calls, 0);
}

TEST(CancelToken, ACancelFromAnotherThreadReachesTheContextsThread)
{
    QObject context;
    CancelToken token;
    // Null until the callback has run. It is atomic because a wrong implementation would write it
    // from the other thread.
    std::atomic<QThread *> ranOn = nullptr;
    token.onCancel(&context, [&ranOn] { ranOn = QThread::currentThread(); });
    // cancel() has returned once the thread is joined, yet the callback may still be on its way to
    // the context's thread, hence the wait below.
    std::thread([token] { token.cancel(); }).join();
    EXPECT_TRUE(TestSupport::waitFor([&ranOn] { return ranOn.load() != nullptr; }, std::chrono::seconds(30)));
    EXPECT_EQ(ranOn.load(), context.thread());
}

TEST(Background, HandsBackTheResultAndTheOriginalException)
{
    EXPECT_EQ(TestSupport::run(Background::run([] { return 42; })), 42);
    const auto error = TestSupport::thrown<PlatformError>(
        Background::run([]() -> int { throw PlatformError(QStringLiteral("/x: Input/output error")); }));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), QStringLiteral("/x: Input/output error"));
    // A cancel keeps its own type on the way back, here from a work that returns nothing.
    EXPECT_THROW(TestSupport::run(Background::run([] { throw CancelledError(); })), CancelledError);
}

TEST(Background, AWorkThatOwnsHeapDataIsDestroyedOnce)
{
    // Captures that own memory, as real callers have (paths, lists); the
    // sanitizer build sees a second destruction, the plain one a bad count.
    const QString folder = QStringLiteral("/some/folder/") + QString::number(7);
    const QString copy = folder;
    for (int round = 0; round < 3; ++round) {
        // The use count tells how many copies of the captures are alive: 1 is the test's own
        // pointer, more means a copy that was not released.
        const auto shared = std::make_shared<int>(round);
        EXPECT_EQ(TestSupport::run(Background::run([folder, shared] { return folder + QString::number(*shared); })),
                  copy + QString::number(round));
        // The pool drops its copy of the work just after handing the result over.
        TestSupport::waitFor([&shared] { return shared.use_count() <= 1; }, std::chrono::seconds(30));
        EXPECT_EQ(shared.use_count(), 1) << "the work's copy of its captures was not released exactly once";
    }
    EXPECT_EQ(folder, copy);
}

} // namespace
