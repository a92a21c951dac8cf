#pragma once
// The base of tests that talk to the test network: they run only inside its
// program-side namespace, so nothing they send can leave through the host.
#include <gtest/gtest.h>

#include "support/lab.hpp"

namespace zf::test::lab {

class InLab : public ::testing::Test {
 protected:
  // A fixture's own SetUp calls this first and stops on a fatal failure.
  void SetUp() override {
    auto e = lab::env();
    ASSERT_TRUE(e) << "run through tests/netns/with-lab.sh --in-lan";
    env = *e;
    ASSERT_TRUE(inside_lan(env)) << "probes may only leave from the lab's namespace";
  }

  Env env;
};

}  // namespace zf::test::lab
