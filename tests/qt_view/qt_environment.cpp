// One application object (the daemon's own, which reports handler errors)
// for every test of this executable, on the offscreen platform unless the
// caller chose another. The windows' local stores and control channels live
// in temporary folders, never in the user's own.

#include <gtest/gtest.h>

#include <memory>

#include "qt_view/application.h"
#include "support/temp_dir.h"

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dataHome_.str()));
    // The control channel of each test process's windows is its own.
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtimeDir_.str()));
    app_ = std::make_unique<TApplication>(argc_, argv_);
    QApplication::setQuitOnLastWindowClosed(false);
  }
  void TearDown() override { app_.reset(); }

 private:
  testsupport::TempDir dataHome_;
  testsupport::TempDir runtimeDir_;
  int argc_ = 1;
  char name_[14] = "qt_view_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<TApplication> app_;
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
