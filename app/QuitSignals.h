#pragma once

class AppModel;

// SIGTERM, SIGINT and SIGHUP quit the launcher in order instead of killing it:
// the model is told (a setup is cancelled, a running import or game is
// terminated, the log says why) and the event loop then quits. GUI thread; once.
namespace QuitSignals {

void install(AppModel &model);

} // namespace QuitSignals
