/*
 * Ties a download's reports to the flow's view and formats a step's numbered line.
 */
#include "core/flow/FlowStep.h"

#include "core/CoreTexts.h"
#include "install/DownloadProgress.h"
#include "install/FileDownloader.h"
#include "install/NetworkSession.h"

#include <algorithm>

FlowServices::FlowServices(FlowView &view, NetworkSession &session, GameRunner &runner, Timing timing,
                           const Settings *settings)
    : view{view}
    , settings{settings}
    , session{session}
    , runner{runner}
    , timing{timing}
{
}

// Defined here, where FileDownloader is a complete type: the header only declares it, and
// unique_ptr needs the full type to delete it.
FlowValues::FlowValues() = default;
FlowValues::FlowValues(FlowValues &&) noexcept = default;
FlowValues::~FlowValues() = default;

FileDownloader &FlowValues::newDownloader(const FlowServices &services)
{
    FlowView *target = &services.view;
    downloader = std::make_unique<FileDownloader>(services.session, [target](const DownloadProgress &report) {
        std::optional<double> share;
        // With a total below 1 the share stays empty; 50 of 200 gives 0.25, and anything received
        // beyond the total is capped at 1.0.
        if (report.total >= 1)
            share = std::min(1.0, static_cast<double>(report.received) / static_cast<double>(report.total));
        target->showProgress(share, report.text());
    });
    downloader->setInactivityTimeout(services.timing.downloadInactivity);
    return *downloader;
}

QString FlowStep::line(const QString &what) const
{
    return CoreTexts::stepLine(number, count, what);
}
