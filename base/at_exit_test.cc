/*
 * Tests AtExitManager through a shared string that each callback appends its text to, so the order
 * of the letters is the order in which callbacks ran; the death tests match the FATAL messages of
 * misuse.
 */
#include "base/at_exit.h"

#include <string>

#include "gtest/gtest.h"

namespace {

// Null outside a test; Record and RegisterNested write through it, so they may only run while a
// fixture is set up.
std::string* g_order = NULL;

void Record(void* param) { g_order->append(static_cast<const char*>(param)); }

// Registers "n" from inside a callback.
void RegisterNested(void* param) {
  g_order->append(static_cast<const char*>(param));
  base::AtExitManager::RegisterCallback(Record, const_cast<char*>("n"));
}

class AtExitTest : public ::testing::Test {
 protected:
  void SetUp() override { g_order = &order_; }
  void TearDown() override { g_order = NULL; }
  std::string order_;
};

TEST_F(AtExitTest, CallbacksRunNewestFirstAndOnce) {
  {
    base::AtExitManager manager;
    base::AtExitManager::RegisterCallback(Record, const_cast<char*>("f"));
    base::AtExitManager::RegisterCallback(Record, const_cast<char*>("g"));
    base::AtExitManager::RegisterCallback(Record, const_cast<char*>("h"));
    // Runs h, g, f and empties the stack, so the second call below runs nothing and adds nothing.
    base::AtExitManager::ProcessCallbacksNow();
    EXPECT_EQ("hgf", order_);
    base::AtExitManager::ProcessCallbacksNow();
    EXPECT_EQ("hgf", order_);
    // Registered after the stack was emptied, so only the destructor at the end of the scope runs
    // it.
    base::AtExitManager::RegisterCallback(Record, const_cast<char*>("x"));
  }
  EXPECT_EQ("hgfx", order_);  // the destructor runs what is left
}

TEST_F(AtExitTest, ShadowManagerHidesAndRestoresTheOuterOne) {
  {
    base::AtExitManager outer;
    base::AtExitManager::RegisterCallback(Record, const_cast<char*>("o"));
    {
      base::AtExitManager shadow(true);
      base::AtExitManager::RegisterCallback(Record, const_cast<char*>("s"));
    }
    // Only the shadow's callback ran when it was destroyed; o stays on the outer stack, and p is
    // then pushed above it.
    EXPECT_EQ("s", order_);
    base::AtExitManager::RegisterCallback(Record, const_cast<char*>("p"));
  }
  EXPECT_EQ("spo", order_);
}

TEST_F(AtExitTest, CallbackMayRegisterAnother) {
  {
    base::AtExitManager manager;
    base::AtExitManager::RegisterCallback(Record, const_cast<char*>("a"));
    base::AtExitManager::RegisterCallback(RegisterNested, const_cast<char*>("b"));
  }
  // b runs first and pushes n, which is then the newest entry, so n runs before a.
  EXPECT_EQ("bna", order_);
}

typedef AtExitTest AtExitDeathTest;

TEST_F(AtExitDeathTest, MisuseIsFatal) {
  // No manager exists here, because each test's managers are destroyed at the end of their scopes.
  EXPECT_DEATH(base::AtExitManager::RegisterCallback(Record, NULL),
               "Check failed: false. Tried to RegisterCallback without an AtExitManager");
  EXPECT_DEATH(base::AtExitManager::ProcessCallbacksNow(),
               "Check failed: false. Tried to ProcessCallbacksNow without an AtExitManager");
  EXPECT_DEATH({ base::AtExitManager manager(false); base::AtExitManager second; },
               "Check failed: !g_top_manager. ");
  EXPECT_DEATH({ base::AtExitManager manager; base::AtExitManager second(false); },
               "Check failed: shadow \\|\\| !g_top_manager. ");
  EXPECT_DEATH({
    base::AtExitManager manager;
    base::AtExitManager::RegisterCallback(NULL, NULL);
  }, "Check failed: func. ");
  // The inner shadow is current when outer is deleted, so the destructor's check fails.
  EXPECT_DEATH({
    base::AtExitManager* outer = new base::AtExitManager;
    base::AtExitManager inner(true);
    delete outer;
  }, "Check failed: g_top_manager == this. ");
}

}  // namespace
