#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// What must hold before a program ends for an upgrade, so that the swap
// cannot fail for want of room or rights after the program has gone; the
// daemon asks before it ends and swap_launcher asks again before it touches
// anything.

// The free bytes of the file system holding dir; nullopt when unknown.
using TFreeSpaceQuery = std::function<std::optional<uint64_t>(const std::string& dir)>;
std::optional<uint64_t> FreeSpaceOf(const std::string& dir);

// The folder holding path.
std::string FolderOf(const std::string& path);

// Creates and deletes a probe file beside the program (program + ".probe"):
// "" when that worked, else the system's reason.
std::string ProbeProgramFolder(const std::string& program);

// "" when each of the folders has room for twice size bytes (the staged
// copy and the kept old program, or the download and its copy), else which
// folder lacks room. A folder whose free space cannot be told counts as
// lacking room.
std::string CheckRoomForSwap(const std::string& programFolder, const std::string& tempFolder, uint64_t size,
                             const TFreeSpaceQuery& freeSpace);
