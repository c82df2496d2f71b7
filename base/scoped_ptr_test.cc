/*
 * Tests scoped_ptr and scoped_array ownership; each Tracked destructor bumps g_destroyed, so the
 * count shows exactly when an owner deletes.
 */
#include "base/scoped_ptr.h"

#include "gtest/gtest.h"

namespace {

int g_destroyed = 0;

struct Tracked {
  ~Tracked() { ++g_destroyed; }
  int value = 3;
};

TEST(ScopedPtrTest, OwnershipOperations) {
  g_destroyed = 0;
  {
    Tracked* raw = new Tracked;
    scoped_ptr<Tracked> p(raw);
    p.reset(raw);  // the held pointer is kept, not deleted
    EXPECT_EQ(0, g_destroyed);
    EXPECT_EQ(3, p->value);
    EXPECT_TRUE(p == raw);

    scoped_ptr<Tracked> q;
    EXPECT_TRUE(q == NULL);
    p.swap(q);
    EXPECT_EQ(raw, q.get());
    EXPECT_TRUE(p != raw);

    q.reset(new Tracked);
    // The object that swap moved from p into q is deleted by this reset; p is left null.
    EXPECT_EQ(1, g_destroyed);

    Tracked* released = q.release();
    EXPECT_TRUE(q.get() == NULL);
    delete released;
    EXPECT_EQ(2, g_destroyed);
    q.reset(new Tracked);
  }
  // The third deletion is the last object reset into q, deleted by q's destructor at the end of
  // the block.
  EXPECT_EQ(3, g_destroyed);

  g_destroyed = 0;
  {
    scoped_array<Tracked> a(new Tracked[3]);
    a[1].value = 9;
    EXPECT_EQ(9, a.get()[1].value);
    a.reset(new Tracked[2]);
    // reset runs delete[] on the old array, one destructor per element: 3.
    EXPECT_EQ(3, g_destroyed);
  }
  // The two-element array goes with a's destructor: 3 + 2 = 5.
  EXPECT_EQ(5, g_destroyed);
}

TEST(ScopedPtrDeathTest, ArrowOnNullAborts) {
  scoped_ptr<Tracked> p;
  EXPECT_DEATH(p->value++, "base/scoped_ptr.h.*ptr_ != NULL");
}

}  // namespace
