#include "support/LogStore.h"

#include "testlib/TestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <set>
#include <thread>
#include <vector>

namespace {

QStringList numbered(int from, int to)
{
    QStringList lines;
    for (int i = from; i <= to; ++i)
        lines.append(QString::number(i));
    return lines;
}

TEST(LogStore, SplitsTextAtEveryLineFeed)
{
    struct Row
    {
        QString text;
        QStringList lines;
    };
    const Row rows[] = {
        {QStringLiteral("a\nb"), {"a", "b"}},
        {QStringLiteral("a\n"), {"a", ""}},
        {QString(), {""}},
        {QStringLiteral("a\n\nb"), {"a", "", "b"}},
        {QStringLiteral("  x\r"), {"  x\r"}},
    };
    for (const Row &row : rows) {
        LogStore store;
        store.append(row.text);
        EXPECT_EQ(store.tail(LogStore::maxLines), row.lines) << row.text.toStdString();
    }
}

TEST(LogStore, KeepsTheNewestLinesUpToTheBound)
{
    LogStore store;
    EXPECT_EQ(store.tail(30), QStringList());
    store.append(numbered(1, 10).join(QLatin1Char('\n')));
    EXPECT_EQ(store.tail(30), numbered(1, 10));
    EXPECT_EQ(store.tail(3), numbered(8, 10));

    store.append(numbered(11, 2510).join(QLatin1Char('\n')));
    EXPECT_EQ(store.tail(LogStore::maxLines), numbered(511, 2510));
    store.append(QStringLiteral("2511"));
    EXPECT_EQ(store.tail(LogStore::maxLines), numbered(512, 2511));
    // The whole list, not just the newest lines up to the bound: one line too
    // many would hide behind a tail of exactly maxLines.
    EXPECT_EQ(store.tail(LogStore::maxLines + 10), numbered(512, 2511));
    ASSERT_TRUE(TestSupport::waitFor([&] { return !store.lines().isEmpty(); }));
    EXPECT_EQ(store.lines(), numbered(512, 2511));
}

TEST(LogStore, ConcurrentWritersLoseAndDuplicateNothing)
{
    constexpr int writers = 8;
    constexpr int perWriter = LogStore::maxLines / writers;
    LogStore store;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&store, w] {
            for (int i = 0; i < perWriter; ++i)
                store.append(QStringLiteral("%1-%2").arg(w).arg(i));
        });
    }
    for (auto &thread : threads)
        thread.join();

    const QStringList lines = store.tail(LogStore::maxLines);
    ASSERT_EQ(lines.size(), writers * perWriter);
    EXPECT_EQ(std::set<QString>(lines.begin(), lines.end()).size(), size_t(lines.size()));
    std::vector<int> next(writers, 0);
    for (const QString &line : lines) {
        const int writer = line.section(QLatin1Char('-'), 0, 0).toInt();
        EXPECT_EQ(line.section(QLatin1Char('-'), 1).toInt(), next[writer]++) << "writer " << writer << " out of order";
    }
    ASSERT_TRUE(TestSupport::waitFor([&] { return store.lines().size() == lines.size(); }));
    EXPECT_EQ(store.lines(), lines);
}

TEST(LogStore, BurstIsPublishedOnce)
{
    LogStore store;
    QSignalSpy changes(&store, &LogStore::linesChanged);
    // The event loop does not turn while the writer runs, so however slow the
    // machine, the whole burst lands before the one publish can happen.
    std::thread([&store] {
        for (int i = 1; i <= 1000; ++i)
            store.append(QString::number(i));
    }).join();
    EXPECT_TRUE(store.lines().isEmpty());
    ASSERT_TRUE(TestSupport::waitFor([&] { return changes.count() > 0; }));
    QTest::qWait(400);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(store.lines(), numbered(1, 1000));
}

TEST(LogStore, TailSeesUnpublishedLinesAndClearPublishesPromptly)
{
    // A publish delay far longer than the wait below: only clear() can publish in time.
    LogStore store(nullptr, 3600 * 1000);
    QSignalSpy changes(&store, &LogStore::linesChanged);
    store.append(QStringLiteral("one\ntwo"));
    QTest::qWait(20);
    EXPECT_EQ(store.tail(30), (QStringList{"one", "two"}));
    EXPECT_TRUE(store.lines().isEmpty());
    EXPECT_EQ(changes.count(), 0);

    store.clear();
    EXPECT_TRUE(store.tail(30).isEmpty());
    ASSERT_TRUE(TestSupport::waitFor([&] { return changes.count() == 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(store.lines().isEmpty());
}

TEST(LogStore, PendingPublishBeforeClearCarriesLaterLines)
{
    LogStore store(nullptr, 50);
    store.append(QStringLiteral("old"));
    store.clear();
    store.append(QStringLiteral("new"));
    ASSERT_TRUE(TestSupport::waitFor([&] { return store.lines() == QStringList{"new"}; }));
}

TEST(LogStore, DestroyedStoreIgnoresItsPendingPublish)
{
    auto *store = new LogStore(nullptr, 10);
    std::thread([store] { store->append(QStringLiteral("late")); }).join();
    QTest::qWait(1); // let the hop to this thread run and start the timer
    delete store;
    QTest::qWait(100);
    SUCCEED();
}

} // namespace
