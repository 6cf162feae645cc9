/*
 * Tests for Args taken from the pool: names normalised through Key, typed getters raising on a
 * type mismatch, context values of any type, extras looked up exactly as given, JSON rendering,
 * and the reset that Release performs. Every test except the last holds its Args in a PooledArgs,
 * so the object goes back to the pool on every exit path.
 */
#include "plix/arg/args.h"

#include <gtest/gtest.h>

#include "brisk/brisk.h"

namespace plix {
namespace {

// An Args from the pool, released when the test ends.
struct PooledArgs {
  Args* args = Args::Acquire();
  // The destructor also runs when an ASSERT returns early from the test, so the object is always
  // released.
  ~PooledArgs() { args->Release(); }
};

// Runs the body under brisk::Catch; the catch handler keeps the raised error and returns an empty
// Err, so the result is empty when nothing was raised.
brisk::Err Caught(const std::function<void()>& body) {
  brisk::Err err;
  brisk::Catch([&](brisk::Err e) { err = e; return brisk::Err(); }, body);
  return err;
}

TEST(Args, NamesAreNormalised) {
  PooledArgs p;
  Args& a = *p.args;
  // " Chan" and "CHAN" both key to "chan", so the two Adds append to one list in call order.
  a.Add(" Chan", "beta");
  a.Add("CHAN", "stable");
  EXPECT_TRUE(a.Has("chan"));
  EXPECT_EQ(Gets<std::string>(a, "Chan"), (std::vector<std::string>{"beta", "stable"}));
  // Get takes the first value of the list, "beta".
  EXPECT_EQ(Get<std::string>(a, "chan "), "beta");
  // Set replaces the whole list, leaving the single value "alpha".
  a.Set("chan", "alpha");
  EXPECT_EQ(a.Values("chan").size(), 1u);
  a.Del("Chan");
  EXPECT_FALSE(a.Has("chan"));
  EXPECT_TRUE(a.Value("chan").is_null());
  // A missing name gives the type's zero value, not an error.
  EXPECT_EQ(Get<int64_t>(a, "missing"), 0);
  EXPECT_TRUE(Gets<int64_t>(a, "missing").empty());
}

TEST(Args, TypedAccessRaisesOnTheWrongType) {
  PooledArgs p;
  p.args->Add("ttl", int64_t{60});
  p.args->Add("name", "x");
  // "TTL" finds "ttl"; the error message names the key in its normal form.
  brisk::Err err = Caught([&] { Get<std::string>(*p.args, "TTL"); });
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Text(), "arg.gets: type of 'ttl' is 'int64', not 'string'");
  err = Caught([&] { Gets<int64_t>(*p.args, "name"); });
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Text(), "arg.gets: type of 'name' is 'string', not 'int64'");
}

TEST(Args, ContextHoldsAnyValue) {
  PooledArgs p;
  p.args->WithContext("UID", std::string("u1")).WithContext("level", int64_t{3});
  EXPECT_EQ(GetContext<std::string>(*p.args, "uid"), "u1");
  EXPECT_EQ(GetContext<int64_t>(*p.args, "Level"), 3);
  EXPECT_EQ(GetContext<std::string>(*p.args, "level"), "");  // not a text: zero value, no raise
  EXPECT_EQ(GetContext<int64_t>(*p.args, "absent"), 0);
  EXPECT_TRUE(p.args->HasContext("uid"));
  EXPECT_FALSE(p.args->HasContext("absent"));
}

TEST(Args, ExtrasAreLookedUpAsGiven) {
  PooledArgs p;
  EXPECT_TRUE(p.args->Extras().empty());
  p.args->SetExtras({{"foo", {"1", "2"}}});
  EXPECT_EQ(p.args->Extra("foo"), "1");
  // Extras skip Key, so "Foo" does not find "foo".
  EXPECT_EQ(p.args->Extra("Foo"), "");
}

TEST(Args, StringMergesExtrasAndArguments) {
  PooledArgs p;
  p.args->SetExtras({{"z", {"zz"}}, {"n", {"extra"}}});
  p.args->Add("n", int64_t{5});
  p.args->Add("a", "<x>");
  // Keys come out sorted across both sources, and the argument "n" hides the extra "n" (5, not
  // "extra"); "<" and ">" are escaped.
  EXPECT_EQ(p.args->String(), R"({"a":["\u003cx\u003e"],"n":[5],"z":["zz"]})");
}

TEST(Args, ReleaseEmptiesForTheNextCall) {
  Args* a = Args::Acquire();
  a->Add("x", "1");
  a->WithContext("uid", std::string("u"));
  a->SetExtras({{"e", {"1"}}});
  a->WithLocalizer(LocalizerFor("en"));
  a->Release();
  Args* b = Args::Acquire();  // the pool hands the same object back
  EXPECT_TRUE(b->Keys().empty());
  EXPECT_FALSE(b->HasContext("uid"));
  EXPECT_TRUE(b->Extras().empty());
  // Release also drops the localizer.
  EXPECT_EQ(b->Localizer(), nullptr);
  b->Release();
}

}  // namespace
}  // namespace plix
