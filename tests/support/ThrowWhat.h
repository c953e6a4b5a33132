// Test support: one assertion for "this throws that type with that text", written by hand often.
//
// EXPECT_THROW_WHAT(Type, text, statement) passes when `statement` throws a `Type` (or a class
// derived from it) whose what() equals `text`, or matches it when `text` is a GoogleTest matcher
// (HasSubstr(...), StartsWith(...)). The statement comes last so that it may hold commas (braced
// argument lists) without extra parentheses. On failure GoogleTest prints what was thrown.
#pragma once

#include <gmock/gmock.h>

#define EXPECT_THROW_WHAT(Type, text, ...) \
  EXPECT_THAT([&] { __VA_ARGS__; }, ::testing::ThrowsMessage<Type>(text))
#define ASSERT_THROW_WHAT(Type, text, ...) \
  ASSERT_THAT([&] { __VA_ARGS__; }, ::testing::ThrowsMessage<Type>(text))
