/*
 * Covers a bounded log that any thread may append to and that publishes its lines later, in
 * batches, through signals. tail() shows what was appended at once, while lines() and snapshot()
 * show what has been published, so the tests wait before they read those two. Publication needs
 * the event loop of the store's thread and a delay that the constructor takes. Tests pick a long
 * delay to force everything into one interval, or a short one to get several publications.
 */
#include "support/LogStore.h"

#include "testlib/TestKit.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <set>
#include <thread>
#include <vector>

namespace {

// Both ends are included, so numbered(8, 10) gives three lines.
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
    // A line feed separates lines and does not end them: "a\n" is two lines, the second empty, and
    // an empty text is one empty line. Carriage returns and leading blanks stay.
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
    // A store that got nothing has no lines at all, whereas appending an empty text adds one.
    EXPECT_EQ(store.tail(30), QStringList());
    store.append(numbered(1, 10).join(QLatin1Char('\n')));
    EXPECT_EQ(store.tail(30), numbered(1, 10));
    EXPECT_EQ(store.tail(3), numbered(8, 10));

    // A single append that overflows the bound: of 2510 lines in all, the newest 2000 stay, 511 to
    // 2510.
    store.append(numbered(11, 2510).join(QLatin1Char('\n')));
    EXPECT_EQ(store.tail(LogStore::maxLines), numbered(511, 2510));
    store.append(QStringLiteral("2511"));
    EXPECT_EQ(store.tail(LogStore::maxLines), numbered(512, 2511));
    // The whole list, not just the newest lines up to the bound: one line too
    // many would hide behind a tail of exactly maxLines.
    EXPECT_EQ(store.tail(LogStore::maxLines + 10), numbered(512, 2511));
    // lines() catches up with tail() only after a publication, so comparing them at once would be
    // too early.
    ASSERT_TRUE(TestSupport::waitFor([&] { return !store.lines().isEmpty(); }));
    EXPECT_EQ(store.lines(), numbered(512, 2511));
}

// Long lines (a child's endless line comes in pieces of 64 KiB) drop the oldest
// sooner, so the text held stays bounded; the newest keptLines stay whatever their size.
TEST(LogStore, HoldsABoundedAmountOfTextButAlwaysTheNewestLines)
{
    struct Row
    {
        const char *name;
        qsizetype length;
        int count;
        int kept;
    };
    // The 64 Ki pieces run into the bound on characters, so the quotient is the number that fits.
    // The 1 Mi lines run into the floor of keptLines, and the short ones into the bound on lines.
    const Row rows[] = {
        {"pieces of 64 Ki", 64 * 1024, 200, static_cast<int>(LogStore::maxCharacters / (64 * 1024))},
        {"lines of 1 Mi", 1024 * 1024, 40, LogStore::keptLines},
        {"short lines", 10, 2500, LogStore::maxLines},
    };
    for (const Row &row : rows) {
        LogStore store;
        // The number comes first and the x's pad it to the length, so the start of a line tells
        // which one it is.
        for (int i = 0; i < row.count; ++i)
            store.append(QString::number(i).leftJustified(row.length, u'x'));
        const QStringList held = store.tail(LogStore::maxLines);
        ASSERT_EQ(held.size(), row.kept) << row.name;
        // The oldest line held has the number count - kept: with 2500 short lines and 2000 kept,
        // that is 500.
        for (int i = 0; i < row.kept; ++i)
            EXPECT_TRUE(held[i].startsWith(QString::number(row.count - row.kept + i))) << row.name;
        ASSERT_TRUE(TestSupport::waitFor([&] { return !store.lines().isEmpty(); }));
        EXPECT_EQ(store.lines(), held) << row.name;
    }
}

TEST(LogStore, ConcurrentWritersLoseAndDuplicateNothing)
{
    constexpr int writers = 8;
    // Eight writers with 250 lines each fill the bound of 2000 exactly. Nothing is dropped for its
    // age, so a missing line is a lost one.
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
    // A set keeps equal texts once, so any duplicate makes it smaller than the list.
    EXPECT_EQ(std::set<QString>(lines.begin(), lines.end()).size(), size_t(lines.size()));
    // Lines of different writers may mix in any order. next holds the number due from each writer,
    // whose own lines must stay in sequence.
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
    // An append from another thread leaves lines() alone until this thread's event loop has run.
    EXPECT_TRUE(store.lines().isEmpty());
    ASSERT_TRUE(TestSupport::waitFor([&] { return changes.count() > 0; }));
    // Long enough for a second publication of the same burst to turn up and be counted.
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
    // Lets the event loop run, so a publication that ignored the delay would show in the checks
    // below.
    QTest::qWait(20);
    EXPECT_EQ(store.tail(30), (QStringList{"one", "two"}));
    EXPECT_TRUE(store.lines().isEmpty());
    EXPECT_EQ(changes.count(), 0);

    store.clear();
    EXPECT_TRUE(store.tail(30).isEmpty());
    // The wait ends after 30 seconds, far short of the hour the delay would take.
    ASSERT_TRUE(TestSupport::waitFor([&] { return changes.count() == 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(store.lines().isEmpty());
}

TEST(LogStore, PendingPublishBeforeClearCarriesLaterLines)
{
    // The publication that "old" set off is still due when clear() runs. It must neither bring
    // "old" back nor leave out "new".
    LogStore store(nullptr, 50);
    store.append(QStringLiteral("old"));
    store.clear();
    store.append(QStringLiteral("new"));
    ASSERT_TRUE(TestSupport::waitFor([&] { return store.lines() == QStringList{"new"}; }));
}

// What each publication hands over, in the order the views receive it.
struct Publications
{
    // The lambdas hold this object's address, and context is their receiver, so the connections
    // end together with the object.
    explicit Publications(LogStore &store)
    {
        QObject::connect(&store, &LogStore::cleared, &context, [this] { events.append(QStringLiteral("cleared")); });
        QObject::connect(&store, &LogStore::linesAppended, &context, [this](const QList<LogLine> &lines) {
            QStringList texts;
            for (const LogLine &line : lines)
                texts.append(line.text);
            events.append(texts.join(QLatin1Char(',')));
            batches.append(lines);
        });
    }

    QObject context;
    QStringList events;
    // Holds appended lines alone; a clear adds to events but not here, so indexes into the two
    // lists differ after a clear.
    QList<QList<LogLine>> batches;
};

TEST(LogStore, EachLineKeepsItsSource)
{
    LogStore store;
    store.append(QStringLiteral("Step 1"));
    // Both lines of the one text take the source of the sink.
    store.sink(LogSource::Import)(QStringLiteral("importing\nstill importing"));
    store.append(QStringLiteral("game line"), LogSource::Game);
    // Without an argument the sink marks its lines as Launcher, as append() does.
    store.sink()(QStringLiteral("Game closed normally."));
    const QList<LogLine> expected{{LogSource::Launcher, "Step 1"},
                                  {LogSource::Import, "importing"},
                                  {LogSource::Import, "still importing"},
                                  {LogSource::Game, "game line"},
                                  {LogSource::Launcher, "Game closed normally."}};
    ASSERT_TRUE(TestSupport::waitFor([&] { return store.snapshot().size() == expected.size(); }));
    EXPECT_EQ(store.snapshot(), expected);
    EXPECT_EQ(store.tail(2), (QStringList{"game line", "Game closed normally."}));
}

TEST(LogStore, PublishesOnlyWhatWasAppendedSinceTheLastPublication)
{
    LogStore store(nullptr, 10);
    Publications seen(store);
    store.append(QStringLiteral("a\nb"));
    ASSERT_TRUE(TestSupport::waitFor([&] { return seen.events.size() == 1; }));
    // No events are handled between these two appends, so both lines arrive in one batch despite
    // the short delay.
    store.append(QStringLiteral("c"), LogSource::Game);
    store.append(QStringLiteral("d"));
    ASSERT_TRUE(TestSupport::waitFor([&] { return seen.events.size() == 2; }));
    EXPECT_EQ(seen.events, (QStringList{"a,b", "c,d"}));
    EXPECT_EQ(seen.batches.last(), (QList<LogLine>{{LogSource::Game, "c"}, {LogSource::Launcher, "d"}}));
    EXPECT_EQ(store.lines(), (QStringList{"a", "b", "c", "d"}));

    // A clear comes first, then only what was appended after it.
    store.append(QStringLiteral("before the clear"));
    store.clear();
    store.append(QStringLiteral("e"));
    ASSERT_TRUE(TestSupport::waitFor([&] { return seen.events.size() == 4; }));
    // Leaves time for a stray further event, which the comparison from index 2 on would catch.
    QTest::qWait(50);
    EXPECT_EQ(seen.events.mid(2), (QStringList{"cleared", "e"}));
    EXPECT_EQ(store.lines(), QStringList{"e"});
}

TEST(LogStore, AFloodBetweenPublicationsHandsOverTheNewestLinesUpToTheBound)
{
    // Publications far apart, so everything below lands between two of them.
    LogStore store(nullptr, 3600 * 1000);
    Publications seen(store);
    store.append(numbered(1, 5).join(QLatin1Char('\n')));
    store.clear();
    ASSERT_TRUE(TestSupport::waitFor([&] { return seen.events.size() == 1; }));
    EXPECT_EQ(seen.events, QStringList{"cleared"});

    // A second clear publishes promptly; the flood after it must not overtake it.
    store.append(numbered(6, 10).join(QLatin1Char('\n')));
    for (int i = 11; i <= 3010; ++i)
        store.append(QString::number(i));
    store.clear();
    // 2590 lines at once and then 100 one by one make 2690 since the clear. The newest 2000 of
    // them are 3701 to 5700.
    store.append(numbered(3011, 5600).join(QLatin1Char('\n')));
    for (int i = 5601; i <= 5700; ++i)
        store.append(QString::number(i));
    ASSERT_TRUE(TestSupport::waitFor([&] { return seen.events.size() == 3; }));
    EXPECT_EQ(seen.events.at(1), QStringLiteral("cleared"));
    // The clear is an event without a batch, so the flood must have come as a single batch.
    ASSERT_EQ(seen.batches.size(), 1);
    QStringList texts;
    for (const LogLine &line : seen.batches.first())
        texts.append(line.text);
    EXPECT_EQ(texts, numbered(3701, 5700));
    EXPECT_EQ(store.lines(), numbered(3701, 5700));
    EXPECT_EQ(store.tail(LogStore::maxLines), numbered(3701, 5700));
}

TEST(LogStore, PublishedLinesStayBoundedAcrossPublications)
{
    LogStore store(nullptr, 0);
    for (int round = 0; round < 5; ++round) {
        // The rounds start at 1, 701, 1401, 2101 and 2801. After the fifth, 3500 lines have been
        // published and the newest 2000 are 1501 to 3500.
        const int first = round * 700 + 1;
        store.append(numbered(first, first + 699).join(QLatin1Char('\n')));
        // Waiting for the last line of the round keeps the rounds in separate publications, which
        // is what the bound is tested against.
        ASSERT_TRUE(TestSupport::waitFor([&] { return !store.snapshot().isEmpty() && store.snapshot().last().text == QString::number(first + 699); }));
    }
    EXPECT_EQ(store.lines(), numbered(1501, 3500));
    EXPECT_EQ(store.lines(), store.tail(LogStore::maxLines));
}

TEST(LogStore, DestroyedStoreIgnoresItsPendingPublish)
{
    // On the heap, so that the test can destroy the store while its timer is running.
    auto *store = new LogStore(nullptr, 10);
    std::thread([store] { store->append(QStringLiteral("late")); }).join();
    QTest::qWait(1); // let the hop to this thread run and start the timer
    delete store;
    // Longer than the delay of 10 ms: a publication that outlived the store would run now and
    // touch freed memory.
    QTest::qWait(100);
    SUCCEED();
}

} // namespace
