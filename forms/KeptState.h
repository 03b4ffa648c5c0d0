#pragma once

#include <QSettings>

// Where the windows keep what they remember between runs (the contents window's place, tab and
// whether it was open). On Windows an ini file beside the user's database in the local
// application data folder rather than the registry: it follows %LOCALAPPDATA% as the database
// does, and deleting the folder takes it all. Elsewhere Qt's own place ($XDG_CONFIG_HOME).
QSettings KeptState();
