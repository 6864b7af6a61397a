/*
 * Runs the install-and-play flow as coroutines taken from one static table and awaited one after
 * another. The same table supplies the numbers, total and labels for progress texts, with a step
 * looked up by its function pointer. The steps share one context, which also owns the current
 * downloader and forwards its progress to the view.
 */
#include "core/InstallFlow.h"

#include "install/DownloadProgress.h"
#include "install/FileDownloader.h"
#include "install/NetworkSession.h"

#include <algorithm>

const QList<FlowStep> &InstallFlow::steps()
{
    // Rows run in the order written here, while the number is only what gets shown, so the two
    // must be kept in step. Being static, the table outlives the references that label() and
    // stepOf() return into it.
    static const QList<FlowStep> table{
        {1, QStringLiteral("The game"), &FlowSteps::fetchGame},
        {2, QStringLiteral("The Godot engine"), &FlowSteps::installEngine},
        {3, QStringLiteral("The first-time setup"), &FlowSteps::setUp},
        {4, QStringLiteral("Play"), &FlowSteps::launch},
    };
    return table;
}

QString InstallFlow::stepLine(int number, const QString &what)
{
    // The total is the table's size: number 2 and "Unpacking" give "Step 2 of 4 · Unpacking".
    return QStringLiteral("Step ") + QString::number(number) + QStringLiteral(" of ")
        + QString::number(steps().size()) + QStringLiteral(" \u00B7 ") + what;
}

namespace {

const FlowStep &stepOf(QCoro::Task<> (*run)(FlowContext &))
{
    const QList<FlowStep> &table = InstallFlow::steps();
    const auto found = std::find_if(table.begin(), table.end(), [run](const FlowStep &step) { return step.run == run; });
    // A function without a row in the table breaks the precondition, since there is no entry to
    // return.
    Q_ASSERT(found != table.end());
    return *found;
}

} // namespace

QString InstallFlow::stepLine(QCoro::Task<> (*run)(FlowContext &), const QString &what)
{
    return stepLine(stepOf(run).number, what);
}

const QString &InstallFlow::label(QCoro::Task<> (*run)(FlowContext &))
{
    return stepOf(run).label;
}

InstallFlow::InstallFlow(FlowContext context)
    : m_context(std::move(context))
{
}

InstallFlow::~InstallFlow() = default;

QCoro::Task<> InstallFlow::runSteps()
{
    for (const FlowStep &step : steps()) {
        // Checked before each step, so a cancel that arrives as one step ends keeps the next from
        // starting.
        m_context.cancel.throwIfCancelled();
        co_await step.run(m_context);
    }
}

FlowContext::FlowContext(FlowView &view, NetworkSession &session, GameRunner &runner,
                         Timing timing, const Settings *settings)
    : view{view}
    , settings{settings}
    , session{session}
    , runner{runner}
    , timing{timing}
{
}

// Defaulted here, where FileDownloader is a complete type, because the unique_ptr member needs
// that to delete it.
FlowContext::FlowContext(FlowContext &&) noexcept = default;
FlowContext::~FlowContext() = default;

FileDownloader &FlowContext::newDownloader()
{
    // The callback holds the view's own address, not this context, so it stays valid if the
    // context is moved.
    FlowView *target = &view;
    // Replaces the previous downloader, so a reference from an earlier call dangles after this.
    downloader = std::make_unique<FileDownloader>(session, [target](const DownloadProgress &report) {
        std::optional<double> share;
        // Without a known total the share stays empty. Otherwise 50 of 200 bytes gives 0.25, and
        // 210 of 200 is capped at 1.0.
        if (report.total >= 1)
            share = std::min(1.0, static_cast<double>(report.received) / static_cast<double>(report.total));
        target->showProgress(share, report.text());
    });
    downloader->setInactivityTimeout(timing.downloadInactivity);
    return *downloader;
}
