#include "platform/guarded.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(Guarded, ExceptionInsideSectionPoisons) {
  vb::Guarded<int> g(1);
  EXPECT_EQ(g.with([](int& v) { return ++v; }), 2);
  EXPECT_THROW(g.with([](int&) { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_TRUE(g.poisoned());
  EXPECT_THROW(g.with([](int& v) { return v; }), vb::PoisonedLock);
  EXPECT_FALSE(g.try_with([](int& v) { return v; }).has_value());
  EXPECT_FALSE(g.try_with([](int&) {}));
}

}  // namespace
