// A test on a headless machine of its own, installed as the current one, whose
// current directory is a scratch folder that goes with the test.
#pragma once

#include <gtest/gtest.h>

#include "platform/headless.h"
#include "platform/machine.h"
#include "tests/support/scratch.h"

namespace testing_support {

struct OnMachine : ::testing::Test {
  host::HeadlessMachine hm;
  host::MachineScope scope{hm.m};
  ScratchDir dir;
  OnMachine() { hm.set_cwd(dir.path()); }
};

}  // namespace testing_support
