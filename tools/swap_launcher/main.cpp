// swap_launcher NEW_BUILD PROGRAM: started by the daemon right before it
// ends; replaces PROGRAM with NEW_BUILD once the daemon has gone, starts it
// and puts the old program back when the new one does not come up.
//
// The daemon names the version it upgrades to in the environment variable
// MAINTD_UPGRADE_VERSION; the entry UpgradeConfirmSeconds of the
// configuration file bounds the wait for the new build (default 30 s).
// Started detached, its standard streams lead nowhere: every failure is a
// record in the user's backup log.
#include <cstdio>
#include <string>
#include <vector>

#include "app_cfg/app_cfg.h"
#include "app_def/app_def.h"
#include "dm_localdb/dm_localdb.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "self_upgrade/version_description.h"
#include "swap.h"

int main(int argc, char** argv) {
  // The paths may name Chinese folders: taken as the system gives them.
  const std::vector<std::string> args = platform::commandLineArguments(argc, argv);
  if (args.size() != 3) {
    platform::writeText(stderr, "usage: swap_launcher NEW_BUILD PROGRAM\n");
    try {
      TdmLocalDB().AddLog(std::string(AppTitle), llError, "升级辅助工具的参数无效，升级取消");
    } catch (...) {
    }
    return 2;
  }
  SwapRequest request;
  request.newBuild = args[1];
  request.target = args[2];
  request.expectedVersion = platform::environmentVariable(UpgradeVersionVariable);
  try {
    TAppConfig config;
    request.waitForConfirm = UpgradeConfirmTimeout(&config);
  } catch (...) {
    // An unreadable configuration file: the default bound.
  }
  const SwapResult result = SwapAndRestart(request);
  if (result.outcome == SwapOutcome::Upgraded) return 0;
  platform::writeText(stderr, "swap_launcher: " + result.error + "\n");
  return 1;
}
