// Test support: a scratch folder for one test, made by mkdtemp under the test temporary
// directory and removed with everything in it when the test ends.
//
// The folder's name carries the test's name, for whoever finds one left behind by a crash, and
// six random characters, so that copies of one test program, other build trees and other runs
// on the machine never share or remove each other's files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>  // mkdtemp (POSIX)
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace KeloTest {

class ScratchFolder {
 public:
  ScratchFolder() {
    // A test's name may hold '/' (parameterised rows); a file name of at most 255 bytes must
    // hold it with the prefix and the random part.
    std::string name = "kelo-";
    if (const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info()) {
      name += std::string(test->test_suite_name()) + "-" + test->name();
    }
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    constexpr std::size_t kLongestName = 120;
    name.resize(std::min(name.size(), kLongestName));
    const std::string parent = testing::TempDir();
    std::string path = (std::filesystem::path(parent) / (name + "-XXXXXX")).string();
    if (mkdtemp(path.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(),
                              "cannot make a scratch folder in " + parent);
    }
    path_ = path;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string File(const std::string& name) const { return (path_ / name).string(); }
  std::string Path() const { return path_.string(); }
  std::size_t EntryCount() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(path_), {}));
  }

 private:
  std::filesystem::path path_;
};

}  // namespace KeloTest
