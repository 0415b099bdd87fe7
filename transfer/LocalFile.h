#pragma once

#include <QString>

// What the transfers need to know of a local file beyond what QFileInfo tells.
namespace LocalFile {

// How many names (hard links) the file at `path` has; 0 when that cannot be
// told (no such file, or a system that does not count them). A symbolic link
// is not followed: the count is that of the link itself.
int linkCount(const QString& path);

} // namespace LocalFile
