#pragma once

#include <string>
#include <vector>

#include "dm_upgrader/dm_upgrader.h"
#include "self_upgrade/build_manifest.h"

class ISoftwareLibrary;

// Fetching a published file only as its signed manifest describes it. The
// manifest row (title + ".sig", same platform and version string) is read
// first, at most ManifestSizeLimit bytes, and verified; it must name exactly
// the row it accompanies. Then the file streams into a new file at
// targetPath, stopped at the manifest's size (and at BuildSizeLimit), and
// its SHA-256 is compared before the file is kept. On any failure
// targetPath is removed again.
//
// Throws ESignatureError when the manifest or the bytes are refused (the
// reason names which), ESoftwareLibError for the library's failures and
// std::runtime_error when targetPath cannot be written.
TBuildManifest FetchSignedFile(ISoftwareLibrary& library, const TSoftwareRow& row, const std::string& title,
                               const std::string& platform, const std::vector<std::string>& trustedKeys,
                               const std::string& targetPath);

// Throws ESignatureError naming the first field in which manifest differs
// from the row of title and platform.
void CheckManifestNamesRow(const TBuildManifest& manifest, const TSoftwareRow& row, const std::string& title,
                           const std::string& platform);

// Copies the file at source into a new file at targetPath when its bytes are
// exactly those manifest describes (checked on the bytes copied, so a file
// changed meanwhile is caught); throws ESignatureError otherwise, leaving no
// file at targetPath.
void CopyDescribedFile(const std::string& source, const TBuildManifest& manifest,
                       const std::string& targetPath);
