// maintctl lib keygen / sign: the administrator's signing key and the
// signatures published beside each build.
#include <cstdio>

#include "cli_args.h"
#include "command_groups.h"
#include "dm_localdb/table_file.h"
#include "platform/private_file.h"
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
  std::printf("secret key written to %s; public key: %s\n", secretFile.c_str(), keys.publicKey.c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int RunLibSign(const std::vector<std::string>& argv) {
  const CliArgs args(argv, {});
  args.ExpectPositional(3, "SECRET_FILE FILE");
  const std::string& secretFile = args.Positional()[1];
  const std::string& file = args.Positional()[2];
  std::string secretKey, error;
  bool missing = false;
  if (!platform::readPrivateFile(secretFile, secretKey, missing, &error, kMaxSecretKeyFile))
    throw std::runtime_error(missing ? "no secret key file \"" + secretFile + "\"" : error);
  const std::string signature = SignFile(secretKey, file);
  const std::string signatureFile = file + std::string(SignatureSuffix);
  WriteFileAtomically(signatureFile, signature + "\n");
  std::printf("%s\n", signatureFile.c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace maintctl
