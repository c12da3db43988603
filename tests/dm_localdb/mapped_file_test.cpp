// The mapping through which the store reads its table files: what it maps,
// and what it refuses to open.
#include "platform/mapped_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

using testsupport::TempDir;
using testsupport::writeFile;

namespace {

TEST(MappedFile, MapsTheWholeFileAndAnEmptyOne) {
  TempDir dir;
  const std::string bytes = std::string("table\0bytes", 11) + std::string(70000, 'r');
  writeFile(dir.file("t.data"), bytes);
  writeFile(dir.file("empty.data"), "");

  platform::MappedFile file;
  bool missing = true;
  ASSERT_TRUE(file.open(dir.file("t.data"), missing));
  EXPECT_FALSE(missing);
  EXPECT_EQ(std::string(file.data(), file.size()), bytes);
  // read() gives the view's bytes from the file, and nothing past its end.
  std::string part(70003, '?');
  ASSERT_TRUE(file.read(8, part.data(), part.size()));
  EXPECT_EQ(part, bytes.substr(8));
  std::string reason;
  EXPECT_FALSE(file.read(bytes.size() - 2, part.data(), 3, &reason));
  EXPECT_FALSE(reason.empty());

  // Moving hands the view over; a second open replaces it.
  platform::MappedFile moved(std::move(file));
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(std::string(moved.data(), moved.size()), bytes);
  ASSERT_TRUE(moved.open(dir.file("empty.data"), missing));
  EXPECT_TRUE(moved.isOpen());
  EXPECT_EQ(moved.size(), 0u);
  moved.close();
  EXPECT_FALSE(moved.isOpen());
}

TEST(MappedFile, RefusesWhatIsNoRegularFileAndTellsWhatIsMissing) {
  TempDir dir;
  writeFile(dir.file("target"), "secret");
  std::filesystem::create_directory(dir.path() / "folder");
  struct Case {
    std::string what;
    std::string path;
    bool missing;
    std::string reason;  // "" when it is the system's own text
  };
  std::vector<Case> cases = {
      {"no file", dir.file("none.data"), true, ""},
      {"no folder on the way", dir.file("none/t.data"), true, ""},
      {"a folder", dir.file("folder"), false, ""},
  };
#ifndef _WIN32
  ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);  // opening it must not wait for a writer
  cases.push_back({"a link", dir.file("link"), false, "a symbolic link, not followed"});
  cases.push_back({"a FIFO", dir.file("fifo"), false, "not a regular file"});
  cases.push_back({"a file as folder", dir.file("target/t.data"), true, ""});
#endif
  for (const Case& c : cases) {
    platform::MappedFile file;
    bool missing = !c.missing;
    std::string reason;
    EXPECT_FALSE(file.open(c.path, missing, &reason)) << c.what;
    EXPECT_FALSE(file.isOpen()) << c.what;
    EXPECT_EQ(missing, c.missing) << c.what;
    if (c.reason.empty()) {
      EXPECT_FALSE(reason.empty()) << c.what;
    } else {
      EXPECT_EQ(reason, c.reason) << c.what;
    }
  }
}

}  // namespace
