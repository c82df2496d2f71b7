/*
 * Tests both callback kinds over Collect, which records key=value in the bound Pairs and returns
 * false only for the key stop.
 */
#include "base/callback_spec.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

struct Pairs {
  std::vector<std::string> items;
};

bool Collect(const std::string& key, const std::string& value, Pairs* out) {
  out->items.push_back(key + "=" + value);
  return key != "stop";
}

TEST(CallbackTest, PermanentCallbackRunsManyTimesWithTheBoundArgument) {
  Pairs pairs;
  base::ResultCallback2<bool, const std::string&, const std::string&>* cb =
      base::NewPermanentCallback(&Collect, &pairs);
  EXPECT_TRUE(cb->Run("a", "1"));
  EXPECT_TRUE(cb->Run("b", "2"));
  // The empty value is still recorded, as stop=, before false is returned.
  EXPECT_FALSE(cb->Run("stop", ""));
  delete cb;
  EXPECT_EQ((std::vector<std::string>{"a=1", "b=2", "stop="}), pairs.items);
}

TEST(CallbackTest, OneShotCallbackDeletesItself) {
  Pairs pairs;
  // Run under a leak checker: the callback must be freed by Run.
  base::ResultCallback2<bool, const std::string&, const std::string&>* cb =
      base::NewCallback(&Collect, &pairs);
  // After this Run cb points to freed memory and must not be used or deleted.
  EXPECT_TRUE(cb->Run("k", "v"));
  EXPECT_EQ(1u, pairs.items.size());
}

}  // namespace
