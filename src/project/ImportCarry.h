#pragma once

#include <QString>

// Carries the engine's import output from the installed copy of a game to a
// fresh copy of it, so that the engine re-imports only what changed.
namespace ImportCarry {

struct Carried
{
    int kept = 0;    // assets whose imported data came along
    int dropped = 0; // assets changed, or gone, in the fresh copy: their data stayed behind
};

// Gives stagedProject the import folder of oldProject (hard links where the
// volume allows them, copies otherwise), without the imported data of any asset
// whose source or sidecar differs in stagedProject or that stagedProject lacks:
// those count as not imported, so the import redoes them and waits for them.
// An unchanged asset whose sidecar the fresh copy lacks gets the old sidecar.
// Nothing is done when oldProject has no import folder or stagedProject has
// one already. Throws PlatformError. Any thread.
Carried carry(const QString &oldProject, const QString &stagedProject);

} // namespace ImportCarry
