// maintctl lib keygen / sign: the administrator's signing key and the
// signed manifests published beside each build.
#include <cstdio>

#include "app_def/app_def.h"
#include "cli_args.h"
#include "command_groups.h"
#include "dm_localdb/table_file.h"
#include "lib_commands.h"
#include "platform/console.h"
#include "platform/private_file.h"
#include "self_upgrade/build_manifest.h"
#include "self_upgrade/signature.h"

namespace maintctl {

namespace {

// A secret key's text is 88 characters; allow for line ends and comments.
constexpr size_t kMaxSecretKeyFile = 4096;

}  // namespace

int RunLibKeygen(const std::vector<std::string>& argv) {
  const CliArgs args(argv, {});
  args.ExpectPositional(2, "SECRET_FILE");
  const std::string& secretFile = args.Positional()[1];
  const TSigningKeys keys = GenerateSigningKeys();
  std::string error;
  if (!platform::writeNewPrivateFile(secretFile, keys.secretKey + "\n", &error))
    throw std::runtime_error("cannot create the secret key file \"" + secretFile + "\": " + error);
  // The key comes last, so scripts take the last word.
  platform::writeText(stdout,
                      "secret key written to " + secretFile + "; public key: " + keys.publicKey + "\n");
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int RunLibSign(const std::vector<std::string>& argv) {
  const CliArgs args(argv, {"title", "platform", "version", "version-num"});
  args.ExpectPositional(3, "SECRET_FILE FILE");
  const std::string& secretFile = args.Positional()[1];
  const std::string& file = args.Positional()[2];
  TBuildManifest manifest;
  manifest.title = args.Required("title");
  manifest.platform = args.Required("platform");
  manifest.version = args.Required("version");
  if (!IsVersionStamp(manifest.version))
    throw UsageError("--version \"" + manifest.version + "\" is no yyyy-mm-dd hh:nn:ss stamp");
  // The number the library will hold: as the daemon computes its own, unless given.
  manifest.versionNum = args.Has("version-num") ? VersionNumArgument(args.Required("version-num"))
                                                : VersionToUnixSeconds(manifest.version);
  const size_t separator = file.find_last_of("/\\:");
  manifest.fileName = separator == std::string::npos ? file : file.substr(separator + 1);
  std::string secretKey, error;
  bool missing = false;
  if (!platform::readPrivateFile(secretFile, secretKey, missing, &error, kMaxSecretKeyFile))
    throw std::runtime_error(missing ? "no secret key file \"" + secretFile + "\"" : error);
  const std::string text = SignManifest(DescribeFile(file, manifest), secretKey);
  const std::string signatureFile = file + std::string(SignatureSuffix);
  WriteFileAtomically(signatureFile, text);
  platform::writeText(stdout, signatureFile + "\n");
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace maintctl
