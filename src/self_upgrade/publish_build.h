#pragma once

#include <cstdint>
#include <optional>
#include <string>

class ISoftwareLibrary;

// What PublishBuild stored.
struct TPublished {
  int64_t versionNum = 0;
  bool withManifest = false;  // FILE.sig went with the file
};

// Publishes the file at filePath under title, platform and version, with
// its manifest FILE.sig (written by "maintctl lib sign") in the same
// transaction when there is one. The manifest must describe exactly this
// file under this title, platform and version, or nothing is published
// (std::runtime_error naming the difference); its version number is then
// the one stored. Without a manifest, versionNum is used, or the version
// read as local time. The library's failures raise ESoftwareLibError.
TPublished PublishBuild(ISoftwareLibrary& library, const std::string& title, const std::string& filePath,
                        const std::string& platform, const std::string& version,
                        std::optional<int64_t> versionNum);
