#include "bkup_plan/failure_notices.h"

#include <gtest/gtest.h>

#include "bkup_plan/bkup_plan.h"
#include "support/store_rows.h"
#include "support/temp_dir.h"

namespace {

using namespace testsupport;

const TDateTime Day1 = EncodeDate(2026, 12, 15) + EncodeTime(17, 30, 0, 0);
const TDateTime Day2 = Day1 + 1;

class FailureNoticesTest : public testing::Test {
 protected:
  std::vector<std::string> users(const std::vector<TFailureNotice>& notices) {
    std::vector<std::string> names;
    for (const auto& n : notices) names.push_back(n.user_name);
    return names;
  }

  TempDir dir;
  TDateTime now = Day1;
  TdmLocalDB db{dir.str(), [this] { return now; }};
};

TEST_F(FailureNoticesTest, EachFailedRunIsToldOnceAndOldOnesNever) {
  writePlans(db, {{"li", EncodeTime(17, 30, 0, 0), "/li"}, {"wang", EncodeTime(17, 30, 0, 0), "/wang"}});
  writeResults(db, {{"li", Day1, erFailed}, {"wang", Day1, erSucceeded}});
  TFailureNotices notices;
  notices.Seed(TBkupPlans(db));
  EXPECT_TRUE(notices.Take(TBkupPlans(db), db).empty()) << "a failure older than the window";

  // The next day both fail; a refresh after that tells nothing new.
  now = Day2;
  db.AddLog("li", llError, "把本地备份库推送到服务器失败：fatal: unable to access\nsecond line");
  writeResults(db, {{"li", Day2, erFailed}, {"wang", Day2, erFailed}});
  const auto told = notices.Take(TBkupPlans(db), db);
  ASSERT_EQ(users(told), (std::vector<std::string>{"li", "wang"}));
  EXPECT_EQ(told[0].reason, "把本地备份库推送到服务器失败：fatal: unable to access");
  EXPECT_EQ(told[0].bkup_path, "/li");
  EXPECT_EQ(told[0].last_exec_time, Day2);
  EXPECT_EQ(told[1].reason, "") << "no error record of wang";
  EXPECT_TRUE(notices.Take(TBkupPlans(db), db).empty());

  // A success in between, then a failure again: told again.
  writeResults(db, {{"li", Day2 + 1, erSucceeded}, {"wang", Day2, erFailed}});
  EXPECT_TRUE(notices.Take(TBkupPlans(db), db).empty());
  writeResults(db, {{"li", Day2 + 2, erFailed}, {"wang", Day2, erFailed}});
  EXPECT_EQ(users(notices.Take(TBkupPlans(db), db)), std::vector<std::string>{"li"});
}

TEST_F(FailureNoticesTest, ReasonIsTheLastErrorOfThatUserSinceTheRun) {
  now = Day1 - 1;
  db.AddLog("li", llError, "昨天的错误");
  now = Day1;
  db.AddLog("li", llInfo, "开始执行自动备份计划");
  db.AddLog("wang", llError, "别人的错误");
  db.AddLog("li", llError, "检查变动的文件失败：fatal: not a git repository\r\nhint");
  db.AddLog("li", llWarn, "之后的警告");
  EXPECT_EQ(FailureReason(db, "li", Day1), "检查变动的文件失败：fatal: not a git repository");
  EXPECT_EQ(FailureReason(db, "Li", Day1), "");
  EXPECT_EQ(FailureReason(db, "li", Day1 + 1.0 / 1440), "");
}

}  // namespace
