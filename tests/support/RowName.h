// Test support: the name of a parameterised test's row, for INSTANTIATE_TEST_SUITE_P.
//
// A table of cases is a list of structs with a `name` field (or of plain
// strings); KeloTest::RowName gives GoogleTest that name, so a failing case reads as its row.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace KeloTest {

struct RowName {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    if constexpr (std::is_convertible_v<const Row&, std::string>) {
      return std::string(info.param);
    } else {
      return std::string(info.param.name);
    }
  }
};

}  // namespace KeloTest
