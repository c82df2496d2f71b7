/*
 * Checks ToString for every code, including a kOk status that carries a message and numeric codes
 * outside the enum. Also checks the predicates, the accessors, copying, and that equality compares
 * both the code and the message.
 */
#include "file/status.h"

#include "gtest/gtest.h"

namespace file {
namespace {

TEST(StatusTest, ToStringByCode) {
  struct Case {
    Status status;
    const char* text;
  } cases[] = {
      {Status(), "OK"},
      {Status::OK(), "OK"},
      {Status(Status::kOk, "ignored"), "OK"},
      {Status::IOError("write fail"), "IO error : write fail"},
      {Status::NotFound("/x"), "Not Found : /x"},
      {Status::Corruption(""), "Corruption"},
      {Status::Unsupported(""), "Not supported"},
      {Status::Unsupported("lzo"), "Not supported : lzo"},
      {Status(static_cast<Status::Code>(7), "m"), "Unknown code(7) : m"},
      {Status(static_cast<Status::Code>(-3), ""), "Unknown code(-3)"},
  };
  // EXPECT_EQ compares each expected C string with the returned std::string through std::string's
  // operator==.
  for (const Case& c : cases) EXPECT_EQ(c.text, c.status.ToString());
}

TEST(StatusTest, PredicatesAndCopies) {
  EXPECT_TRUE(Status().ok());
  EXPECT_TRUE(Status(Status::kOk, "x").ok());
  Status s = Status::Corruption("bad block");
  EXPECT_FALSE(s.ok());
  EXPECT_TRUE(s.IsCorruption());
  EXPECT_FALSE(s.IsIOError());
  EXPECT_FALSE(s.IsNotFound());
  EXPECT_FALSE(s.IsUnsupported());
  EXPECT_TRUE(Status::IOError("").IsIOError());
  EXPECT_TRUE(Status::NotFound("").IsNotFound());
  EXPECT_TRUE(Status::Unsupported("").IsUnsupported());
  EXPECT_EQ(Status::kCorruption, s.code());
  EXPECT_EQ("bad block", s.message());

  Status copy(s);
  EXPECT_EQ(s, copy);
  // Assigning OK also replaces the message with an empty one.
  copy = Status::OK();
  EXPECT_TRUE(copy.ok());
  EXPECT_EQ("", copy.message());
  // One status differs in message and the next in code, and each of these alone makes the two
  // statuses unequal.
  EXPECT_NE(s, Status::Corruption("other"));
  EXPECT_NE(s, Status::IOError("bad block"));
}

}  // namespace
}  // namespace file
