#pragma once

#include "Status.h"

#include <QString>

namespace standin {

// The folder that stands in for drive C: $ORVIK_DRIVE_C, else
// ${XDG_DATA_HOME:-$HOME/.local/share}/orvik/drive_c.
QString driveRoot();

// Maps a file name the caller gives to a local path. A name that begins with a drive letter
// ("c:\scans\1.jpg", "C:/a.sel", "d:x.jpg") lands under root with backslashes turned into
// slashes; any other name is used as it stands. A drive name that climbs out of root through
// ".." is refused, so a caller cannot reach files outside the emulated drive.
Outcome<QString> resolveDrivePath(const QString& name, const QString& root);

// Same, against driveRoot().
Outcome<QString> resolveDrivePath(const QString& name);

} // namespace standin
