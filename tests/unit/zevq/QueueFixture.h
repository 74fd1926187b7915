// A temporary $ZEV_HOME with a settings store for zevq's tests: the drop
// directory at c:\drop, the work folders below c:\gw\work, read with the daemons'
// reader; helpers to put items into queues with an age and to run a command line.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "common/SetAsideReason.h"
#include "common/zevGlobalConfig.h"
#include "platform/HomeRegistry.h"
#include "support/TempHome.h"
#include "support/TestDoubles.h"
#include "tools/zevq/QueueCommands.h"
#include "tools/zevq/QueueListing.h"

namespace zev::test {

class QueueFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto reg = OpenHomeRegistry();
    reg->CreateKey(kGlobalKey);
    reg->SetValue(kGlobalKey, RegValue::String("WorkPath", "c:\\gw\\work"));
    reg->SetValue(kGlobalKey, RegValue::String("SmtpMailDropPath", "c:\\drop"));
    ASSERT_TRUE(ReadGlobalConfig(reg.get(), Config));
  }

  std::string Folder(const char* queue) const { return QueueFolder(*FindQueue(queue), Config); }
  std::string PathOf(const char* queue, const std::string& name) const {
    return Folder(queue) + "/" + name;
  }
  // Puts a file into the queue's folder, last written age before the clock's now.
  std::string Put(const char* queue, const std::string& name, const std::string& content,
                  std::chrono::seconds age = std::chrono::seconds(0)) {
    const std::string path = PathOf(queue, name);
    EXPECT_TRUE(WriteFile(path, content));
    using namespace std::chrono;
    const auto ns = duration_cast<nanoseconds>((FClock.Now() - age).time_since_epoch()).count();
    const timespec times[2] = {{0, UTIME_OMIT}, {ns / 1000000000, ns % 1000000000}};
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
  }
  // A mail the distributor set aside, with its reason beside it.
  std::string PutSetAside(const char* queue, const std::string& name, int result,
                          const std::string& reason) {
    const std::string path = Put(queue, name, "Subject: " + name + "\r\n\r\nbody\r\n");
    EXPECT_TRUE(WriteSetAsideReason(
        path, {"2024-05-30T11:00:00.000+02:00", "ABCDEF012345", "c:\\drop\\" + name, result, reason}));
    return path;
  }
  // Runs a zevq command line as the program does after reading the settings.
  int Run(const std::vector<std::string>& args) {
    Out.str("");
    Err.str("");
    TZevqCommand command;
    if (Status s = ParseZevqCommand(args, command); !s) {
      Err << s.message();
      return 64;
    }
    return RunZevqCommand(command, Config, Out, Err);
  }

  TempHome Home;
  ManualClock FClock{std::chrono::system_clock::now()};
  TGlobalConfig Config;
  std::ostringstream Out, Err;
};

}  // namespace zev::test
