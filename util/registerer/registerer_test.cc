/*
 * Exercises the registry through the demo bases Shape, Widget and Gadget, whose implementations
 * register at load time, before any test runs. The tests cover creation, unknown names, duplicate
 * registration, equal names under two bases, unique lookups, and the Any and ObjectFactory
 * building blocks. LogCapture swaps in a log handler that collects the logged lines, so a test can
 * check the ERROR and INFO lines the registry writes. All tests share the process-wide map, and a
 * factory a test registers stays there for the rest of the run.
 */
#include "util/registerer/registerer.h"

#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "gtest/gtest.h"

namespace demo {

class Shape {
 public:
  virtual ~Shape() {}
  virtual std::string Name() const = 0;
};
REGISTER_REGISTERER(Shape);

class Padding {
 public:
  virtual ~Padding() {}
  int pad = 7;
};

// Shape is not the first base, so a Shape* differs from a Square*: the
// registry must hand out the converted pointer.
class Square : public Padding, public Shape {
 public:
  std::string Name() const override { return "square"; }
};
REGISTER_CLASS(Shape, Square);

class Circle : public Shape {
 public:
  std::string Name() const override { return "circle"; }
};
REGISTER_CLASS(Shape, Circle);

class Widget {
 public:
  virtual ~Widget() {}
  virtual int Id() const = 0;
};
REGISTER_REGISTERER(Widget);

// A Widget named like a Shape implementation: names live per base.
class Circle2 : public Widget {
 public:
  // Circle2 has no REGISTER_CLASS line: SameNameUnderTwoBases registers it by hand under Widget as
  // "Circle".
  int Id() const override { return 2; }
};

class OnlyWidget : public Widget {
 public:
  int Id() const override { return 1; }
};
REGISTER_CLASS(Widget, OnlyWidget);

// A base with exactly one implementation, for the unique lookups.
class Gadget {
 public:
  virtual ~Gadget() {}
};
REGISTER_REGISTERER(Gadget);
class OnlyGadget : public Gadget {};
REGISTER_CLASS(Gadget, OnlyGadget);

}  // namespace demo

namespace registerer {
namespace {

// Null while no LogCapture exists, so Capture then drops every line.
std::vector<std::string>* g_lines = NULL;
bool Capture(int severity, const std::string& line) {
  if (g_lines != NULL) g_lines->push_back(line);
  return true;
}

class LogCapture {
 public:
  LogCapture() {
    g_lines = &lines_;
    // The handler is process-wide and the destructor clears it, so only one LogCapture may exist
    // at a time.
    logging::SetLogMessageHandler(Capture);
  }
  ~LogCapture() {
    logging::SetLogMessageHandler(NULL);
    g_lines = NULL;
  }
  bool Has(const std::string& severity, const std::string& text) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
      // A line counts when it holds the severity between colons, e.g. ":ERROR:", and the text
      // anywhere.
      if (lines_[i].find(":" + severity + ":") != std::string::npos &&
          lines_[i].find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

 private:
  std::vector<std::string> lines_;
};

TEST(RegistererTest, GetInstanceByNameCreatesNewObjects) {
  std::unique_ptr<demo::Shape> a(demo::ShapeRegisterer::GetInstanceByName("Square"));
  std::unique_ptr<demo::Shape> b(demo::ShapeRegisterer::GetInstanceByName("Square"));
  ASSERT_TRUE(a != NULL);
  ASSERT_TRUE(b != NULL);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ("square", a->Name());
  // dynamic_cast finds the whole Square from its Shape part; pad being 7 shows the registry handed
  // out the converted Shape pointer.
  EXPECT_EQ(7, dynamic_cast<demo::Square*>(a.get())->pad);
  std::unique_ptr<demo::Shape> c(demo::ShapeRegisterer::GetInstanceByName("Circle"));
  ASSERT_TRUE(c != NULL);
  EXPECT_EQ("circle", c->Name());
}

TEST(RegistererTest, UnknownNamesAreNullAndLogged) {
  // Lookups are exact and per base: a different case, a trailing blank, a base name and a Widget's
  // name all miss under Shape.
  const char* names[] = {"", "square", "SQUARE", "Square ", "Widget", "OnlyWidget"};
  for (size_t i = 0; i < VAROTABLE_ARRAYSIZE(names); ++i) {
    // A fresh capture for each name, so each check sees only that lookup's lines.
    LogCapture log;
    EXPECT_TRUE(demo::ShapeRegisterer::GetInstanceByName(names[i]) == NULL) << names[i];
    EXPECT_TRUE(log.Has("ERROR", std::string("Get instance ") + names[i] + " failed."));
    EXPECT_FALSE(demo::ShapeRegisterer::IsValid(names[i]));
  }
  EXPECT_TRUE(demo::ShapeRegisterer::IsValid("Circle"));
}

TEST(RegistererTest, DuplicateRegistrationKeepsTheFirstFactory) {
  class OtherCircleFactory : public ObjectFactory {
   public:
    // Never called: RegisterFactory deletes the refused factory.
    Any NewInstance() override { return Any(static_cast<demo::Shape*>(NULL)); }
  };
  LogCapture log;
  EXPECT_FALSE(RegisterFactory("Shape", "Circle", new OtherCircleFactory()));
  EXPECT_TRUE(log.Has("ERROR", "register instance Circle fail."));
  std::unique_ptr<demo::Shape> c(demo::ShapeRegisterer::GetInstanceByName("Circle"));
  ASSERT_TRUE(c != NULL);
  EXPECT_EQ("circle", c->Name());
}

TEST(RegistererTest, SameNameUnderTwoBases) {
  class Circle2Factory : public ObjectFactory {
   public:
    Any NewInstance() override { return Any(static_cast<demo::Widget*>(new demo::Circle2())); }
  };
  LogCapture log;
  EXPECT_TRUE(RegisterFactory("Widget", "Circle", new Circle2Factory()));
  EXPECT_TRUE(log.Has("INFO", "register instance Circle suc."));
  std::unique_ptr<demo::Widget> w(demo::WidgetRegisterer::GetInstanceByName("Circle"));
  ASSERT_TRUE(w != NULL);
  EXPECT_EQ(2, w->Id());
  std::unique_ptr<demo::Shape> s(demo::ShapeRegisterer::GetInstanceByName("Circle"));
  ASSERT_TRUE(s != NULL);
  EXPECT_EQ("circle", s->Name());
  // OnlyWidget plus the hand-registered "Circle"; the key already exists, so operator[] inserts
  // nothing here.
  EXPECT_EQ(2u, global_factory_map()["Widget"].size());
}

TEST(RegistererTest, UniqInstanceNeedsExactlyOneClass) {
  EXPECT_EQ("", demo::ShapeRegisterer::GetUniqInstanceName());  // two shapes
  EXPECT_TRUE(demo::ShapeRegisterer::GetUniqInstance() == NULL);
  // An unknown base gives "" just like a base with several classes.
  EXPECT_EQ("", registerer::GetUniqFactoryName("NoSuchBase"));
  EXPECT_EQ("OnlyGadget", demo::GadgetRegisterer::GetUniqInstanceName());
  std::unique_ptr<demo::Gadget> g(demo::GadgetRegisterer::GetUniqInstance());
  EXPECT_TRUE(dynamic_cast<demo::OnlyGadget*>(g.get()) != NULL);
}

TEST(RegistererTest, LookupsOfUnknownBasesDoNotInsert) {
  const size_t before = global_factory_map().size();
  EXPECT_FALSE(IsRegistered("NoSuchBase", "x"));
  EXPECT_TRUE(GetFactory("NoSuchBase", "x") == NULL);
  // An unchanged size shows neither lookup added an entry for the unknown base.
  EXPECT_EQ(before, global_factory_map().size());
}

TEST(AnyTest, HoldsCopiesAndNeverOwnsPointees) {
  Any empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_TRUE(empty.any_cast<int>() == NULL);

  Any a(std::string("abc"));
  Any b(a);
  *a.any_cast<std::string>() = "changed";
  EXPECT_EQ("abc", *b.any_cast<std::string>());  // copies clone
  // Assignment clones too, so b gets its own copy of "changed".
  b = a;
  EXPECT_EQ("changed", *b.any_cast<std::string>());
  b = empty;
  EXPECT_TRUE(b.empty());

  EXPECT_TRUE(a.any_cast<int>() == NULL);  // another type is refused

  int value = 5;
  {
    Any p(&value);
    // The Any holds only the int*; the cast type must be exactly int*.
    EXPECT_EQ(&value, *p.any_cast<int*>());
  }
  EXPECT_EQ(5, value);  // destroying the Any left the pointee alone
}

TEST(ObjectFactoryTest, BaseFactoryMakesNothing) {
  ObjectFactory factory;
  // Both empty, so Lookup::Take would turn them into null.
  EXPECT_TRUE(factory.NewInstance().empty());
  EXPECT_TRUE(factory.GetSingletonInstance().empty());
}

}  // namespace
}  // namespace registerer
