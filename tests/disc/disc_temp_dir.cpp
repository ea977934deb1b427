// The test temp folders, kept apart from the image builders in disc_fixture.cpp so that programs
// without GoogleTest (the disc benchmark) can build images too.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <stdexcept>

#include "disc_fixture.h"

namespace disc_test {

TempDir::TempDir(const std::string &tag) {
  std::string templ = (fs::path(testing::TempDir()) / ("disc_" + tag + "_XXXXXX")).string();
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace disc_test
